// What a MAPI message keeps of the mail it was made from: the mail's file, the stamps of its
// attachments and the fields of its parts.
using System;
using System.Collections.Generic;
using System.Globalization;
using System.IO;
using System.Linq;
using MimeKit;
using Orvane.Email.Messages;

namespace Orvane.Email.Mapi
{
    // The mail's file as a MAPI message keeps it: the content of a part that an attachment holds (and
    // that the attachment's bytes give back, encoded as the file has it) is cut out, so that no
    // content is kept twice, and put back from the attachment, while it is as it was made, when the
    // mail is read again. A part whose attachment changed or is gone is left empty: it is made anew
    // or left out.
    internal static class KeptFile
    {
        private const int Shortest = 256;  // a shorter content stays in the file
        private const int CutLength = 4 + 4 + 1;  // where in the file, the place of its part, its encoding

        public static (byte[] File, byte[] Cuts) Cut(MailMessage written, IReadOnlyList<MapiAttachment> made,
            Stamps stamps)
        {
            // The file as the mail keeps it, shared: neither changes its bytes.
            ReadOnlyMemory<byte> data = written.AsRead.Data;
            if (!made.Any(a => a != null))
                return (MessageFile.Whole(data), null);  // no content to cut: the tree need not be parsed again
            var places = PartFields.Places(written);
            var cuts = new List<(int Begin, int End, int Place, ContentEncoding? Encoding)>();
            int cut = 0;
            foreach ((AttachmentBase part, int begin, int end, ContentEncoding? encoding)
                in MimeConverter.EncodedContents(written))
                if (end - begin >= Shortest && places.TryGetValue(part, out int place) && place < made.Count &&
                    made[place] != null && MayBe(data.Span[begin..end], encoding) &&
                    Encoded(made[place], encoding, stamps) is byte[] content
                        && content.AsSpan().SequenceEqual(data.Span[begin..end]))
                {
                    cuts.Add((begin, end, place, encoding));
                    cut += end - begin;
                }
            if (cuts.Count == 0)
                return (MessageFile.Whole(data), null);
            cuts.Sort((a, b) => a.Begin.CompareTo(b.Begin));
            var file = new MemoryStream(data.Length - cut);
            var list = new byte[cuts.Count * CutLength];
            int at = 0;
            for (int i = 0; i < cuts.Count; i++)
            {
                file.Write(data.Span[at..cuts[i].Begin]);
                BitConverter.TryWriteBytes(list.AsSpan(i * CutLength, 4), (int)file.Length);
                BitConverter.TryWriteBytes(list.AsSpan(i * CutLength + 4, 4), cuts[i].Place);
                list[i * CutLength + 8] = cuts[i].Encoding is ContentEncoding e ? (byte)e : AttachedMessage;
                at = cuts[i].End;
            }
            file.Write(data.Span[at..]);
            return (file.ToArray(), cuts.Count > 0 ? list : null);
        }

        private const byte AttachedMessage = 0xFF;

        // Whether a content of the file can be its attachment's bytes as the writer encodes them. In base64
        // and quoted-printable a content this long runs over lines, which the writer ends in CR LF: one
        // without a CR (a file whose lines end in a line feed alone) is not, and need not be encoded to see.
        private static bool MayBe(ReadOnlySpan<byte> content, ContentEncoding? encoding) =>
            encoding is not (ContentEncoding.Base64 or ContentEncoding.QuotedPrintable) || content.Contains((byte)'\r');

        // The content an attachment gives its part: its bytes in the part's transfer encoding, or the
        // file of the mail an embedded message was made from; null for none.
        private static byte[] Encoded(MapiAttachment a, ContentEncoding? encoding, Stamps stamps) =>
            stamps.Encoded(a, encoding is ContentEncoding e ? (byte)e : AttachedMessage,
                () => Encode(a, encoding, stamps));

        private static byte[] Encode(MapiAttachment a, ContentEncoding? encoding, Stamps stamps) =>
            (a.EmbeddedMessage, encoding) switch
            {
                (null, ContentEncoding e) when a.BinaryData is byte[] content => MimeConverter.Encoded(content, e),
                (MapiMessage inner, null)
                    when PartFields.Get(inner, PartFields.Written, MapiTypes.Binary) is byte[] file =>
                    Join(file, PartFields.Get(inner, PartFields.Cuts, MapiTypes.Binary) as byte[], inner, stamps),
                _ => null,
            };

        public static byte[] Join(byte[] file, byte[] cuts, MapiMessage msg, Stamps stamps)
        {
            if (cuts == null || cuts.Length % CutLength != 0)
                return file;
            var held = new Dictionary<int, MapiAttachment>();
            foreach (MapiAttachment a in msg.Attachments)
                if (a != null && stamps.Of(a, out bool same, out _) is int place and >= 0 && same)
                    held.TryAdd(place, a);
            var whole = new MemoryStream();
            int at = 0;
            for (int i = 0; i < cuts.Length; i += CutLength)
            {
                int where = BitConverter.ToInt32(cuts, i);
                if (where < at || where > file.Length)
                    throw new InvalidDataException("the message file kept with the MAPI message is damaged");
                whole.Write(file, at, where - at);
                at = where;
                if (held.TryGetValue(BitConverter.ToInt32(cuts, i + 4), out MapiAttachment a) &&
                    Encoded(a, cuts[i + 8] == AttachedMessage ? null : (ContentEncoding)cuts[i + 8],
                        stamps) is byte[] content)
                    whole.Write(content);
            }
            whole.Write(file, at, file.Length - at);
            return whole.ToArray();
        }
    }

    // The stamps of attachments as one conversion or save reads them, and their contents as a file
    // holds them: a digest writes all that an attachment holds (an embedded message whole), so it is
    // made once, and again only for a stamp given anew to an attachment that changed; a content is
    // encoded once for the file read and the file written.
    internal sealed class Stamps
    {
        private readonly Dictionary<MapiAttachment, (int Place, bool Same, bool AsRead)> _read =
            new(ReferenceEqualityComparer.Instance);
        private readonly Dictionary<MapiAttachment, Dictionary<byte, byte[]>> _encoded =
            new(ReferenceEqualityComparer.Instance);

        public byte[] Encoded(MapiAttachment a, byte encoding, Func<byte[]> make)
        {
            if (!_encoded.TryGetValue(a, out Dictionary<byte, byte[]> forms))
                _encoded[a] = forms = new Dictionary<byte, byte[]>();
            if (!forms.TryGetValue(encoding, out byte[] content))
                forms[encoding] = content = make();
            return content;
        }

        // The place of the part an attachment was made from (-1: none), and whether it is as it was made.
        public int Of(MapiAttachment a, out bool same, out bool asRead)
        {
            if (!_read.TryGetValue(a, out var stamp))
                _read[a] = stamp = (PartFields.StampOf(a, out bool made, out bool read), made, read);
            (same, asRead) = (stamp.Same, stamp.AsRead);
            return stamp.Place;
        }

        public MapiAttachment Stamp(MapiAttachment a, int place, bool asRead)
        {
            PartFields.Stamp(a, place, asRead, _read.TryGetValue(a, out var stamp) && stamp.Same);
            _read[a] = (place, true, asRead);
            return a;
        }
    }

    // What a MIME part, or a signed mail, holds beyond what MAPI has a property for: properties of the
    // model's own set on the item or attachment that carries it.
    internal static class PartFields
    {
        public const string ContentType = "ContentType", Disposition = "ContentDisposition",
            Encoding = "TransferEncoding",
            View = "AlternateView", ViewResource = "ViewResource", Signed = "SignedEntity", Signer = "Signer",
            Written = "MessageFile", Cuts = "MessageFileCuts", Made = "MadeFromPart", Carried = "CarriedParts",
            Charset = "TextCharset", Fields = "PartFields";

        public static T Set<T>(T c, string name, int type, object value) where T : MapiPropertyContainer
        {
            c.SetNamedValue(ModelTags.MimeSet, -1, name, type, value);
            return c;
        }

        // A mail's attachments and then its resources: the places that stamps name.
        public static List<AttachmentBase> Parts(MailMessage m) =>
            m.Attachments.Cast<AttachmentBase>().Concat(m.ResourcesShown).ToList();

        // Whether the parts of a mail's file read back are the mail's, place by place (by kind, name, media
        // type and content; an attached message's content is written anew): a part the writer put
        // elsewhere leaves no places to stamp, since a place would name another part.
        public static bool SameParts(MailMessage m, MailMessage written)
        {
            if (ReferenceEquals(m, written))
                return true;
            List<AttachmentBase> mine = Parts(m), read = Parts(written);
            if (mine.Count != read.Count)
                return false;
            for (int i = 0; i < mine.Count; i++)
            {
                AttachmentBase a = mine[i], b = read[i];
                if (a is Attachment != b is Attachment || (a as Attachment)?.Name != (b as Attachment)?.Name ||
                    !a.MediaType.Equals(b.MediaType, StringComparison.OrdinalIgnoreCase) ||
                    (!(a is Attachment { IsEmbeddedMessage: true }) && !a.Content.AsSpan().SequenceEqual(b.Content)))
                    return false;
            }
            return true;
        }

        public static Dictionary<AttachmentBase, int> Places(MailMessage m) =>
            Parts(m).Select((part, i) => (part, i)).ToDictionary<(AttachmentBase part, int i), AttachmentBase, int>(
                p => p.part, p => p.i, ReferenceEqualityComparer.Instance);

        // An attachment made from the mail's part at this place among its attachments and resources,
        // with a digest of all it held then, so that a change to any of it shows, and whether the part
        // was as read from a file. One that is as its stamp says keeps the digest it has.
        public static MapiAttachment Stamp(MapiAttachment a, int place, bool asRead, bool same)
        {
            byte[] stamp = new byte[StampLength];
            BitConverter.TryWriteBytes(stamp.AsSpan(0, 4), place);
            stamp[4] = asRead ? (byte)1 : (byte)0;
            // A stamp given before is no part of what the new one is a digest of.
            long tag = a.Properties.TryFindNamed(ModelTags.MimeSet, -1, Made, MapiTypes.Binary, out long found)
                ? found : -1;
            (same && a.Value(tag) is byte[] { Length: StampLength } was ? was.AsSpan(5) : Digest(a, tag))
                .CopyTo(stamp.AsSpan(5));
            return Set(a, Made, MapiTypes.Binary, stamp);
        }

        private const int StampLength = 4 + 1 + 32;

        // The place of the part an attachment was made from (-1: none), and whether it is as it was made.
        public static int StampOf(MapiAttachment a, out bool same, out bool asRead)
        {
            same = asRead = false;
            if (!a.Properties.TryFindNamed(ModelTags.MimeSet, -1, Made, MapiTypes.Binary, out long tag) ||
                a.Value(tag) is not byte[] { Length: StampLength } stamp)
                return -1;
            same = stamp.AsSpan(5).SequenceEqual(Digest(a, tag));
            asRead = stamp[4] == 1;
            return BitConverter.ToInt32(stamp, 0);
        }

        private static byte[] Digest(MapiAttachment a, long stampTag)
        {
            var bag = new PropertyBag(PropertyBag.AttachmentKind);
            foreach (MapiProperty p in a.Properties)
                if (p.Raw != null && p.Tag != stampTag)
                    bag.Properties[p.Tag] = p.Raw;
            if (a.EmbeddedMessage != null)
                bag.Table(PropertyBag.Embedded).Add(MapiBags.AsItIs(a.EmbeddedMessage, false));
            return System.Security.Cryptography.SHA256.HashData(PropertyBagFile.Write(bag));
        }

        public static object Get(MapiPropertyContainer c, string name, int type) =>
            c.NamedValue(ModelTags.MimeSet, -1, name, type);

        // The part's content-type parameters, its disposition, its transfer encoding and its other fields
        // (Content-Description, -Language, ...). Parameters and fields are kept as lists of names and
        // values, disposition type first, so that no value needs quoting.
        public static MapiAttachment Keep(MapiAttachment kept, AttachmentBase part)
        {
            if (part.Headers.Count > 0)
                Set(kept, Fields, MapiTypes.MultipleUnicode,
                    Enumerable.Range(0, part.Headers.Count)
                        .SelectMany(i => new[] { part.Headers.GetKey(i), part.Headers.Get(i) })
                              .ToArray());
            if (part.ContentType.Parameters.Items.Any())
                Set(kept, ContentType, MapiTypes.MultipleUnicode, Pairs(part.ContentType.Parameters).ToArray());
            if ((part as Attachment)?.DispositionIfAny is Mime.ContentDisposition shown)
                Set(kept, Disposition, MapiTypes.MultipleUnicode,
                    Pairs(shown.Parameters).Prepend(shown.DispositionType).ToArray());
            if (part.FileEncoding != ContentEncoding.Default)
                Set(kept, Encoding, MapiTypes.Unicode, part.FileEncoding.ToString());
            return kept;
        }

        private static IEnumerable<string> Pairs(Mime.TrackingStringDictionary parameters) =>
            parameters.Items.SelectMany(p => new[] { p.Key, p.Value });

        // A kept list: a file gives back a list of strings as an array or as a list of its values.
        private static string[] Texts(MapiAttachment kept, string name) =>
            Get(kept, name, MapiTypes.MultipleUnicode) switch
            {
                string[] a => a,
                System.Collections.IList list => list.Cast<object>().Select(x => x as string).ToArray(),
                _ => null,
            };

        // The kept parameters from a place in the list on, but those the part holds itself.
        private static void Fill(Mime.TrackingStringDictionary parameters, string[] pairs, int from,
                                 Func<string, string, bool> own)
        {
            for (int i = from; i + 1 < pairs.Length; i += 2)
                if (pairs[i] != null && pairs[i + 1] != null && !parameters.ContainsKey(pairs[i])
                    && !own(pairs[i], pairs[i + 1]))
                    parameters.Add(pairs[i], pairs[i + 1]);
        }

        // What Keep kept, on a part made from the attachment's own properties: those win (its media type,
        // an attachment's name), and a size goes with the bytes it was given for.
        public static T Restore<T>(T part, MapiAttachment kept) where T : AttachmentBase
        {
            if (Texts(kept, ContentType) is string[] type)
            {
                Fill(part.ContentType.Parameters, type, 0,
                     (k, _) => part is Attachment && k.Equals("name", StringComparison.OrdinalIgnoreCase));
                // A name the part's content type gave is the attachment's own, as its file writes it.
                if (part is Attachment named && named.Name != null && !part.ContentType.Parameters.ContainsKey("name")
                    && type.Where((k, i) => i % 2 == 0).Any(k => "name".Equals(k, StringComparison.OrdinalIgnoreCase)))
                    part.ContentType.Parameters.Add("name", named.Name);
            }
            if (part is Attachment a && Texts(kept, Disposition) is [string disposition, ..] shown)
            {
                string size = part.Content.Length.ToString(CultureInfo.InvariantCulture);
                var d = new Mime.ContentDisposition(disposition);
                Fill(d.Parameters, shown, 1,
                    (k, v) => k.Equals("size", StringComparison.OrdinalIgnoreCase) && v != size);
                a.DispositionIfAny = d;
            }
            if (Get(kept, Encoding, MapiTypes.Unicode) is string e && Enum.TryParse(e, out ContentEncoding encoding))
                part.FileEncoding = encoding;
            if (Texts(kept, Fields) is string[] fields)
                for (int i = 0; i + 1 < fields.Length; i += 2)
                    // A field a property of the part writes (kept by earlier files) is the property's.
                    if (Mime.HeaderCollection.IsFieldName(fields[i]) && fields[i + 1] != null &&
                        part.HeldByProperty(fields[i]) == null)
                        part.Headers.Add(fields[i], fields[i + 1]);
            return part;
        }
    }
}
