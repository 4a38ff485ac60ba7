// A loaded message's body as read: where the parser found each part, the tree kept, a signed body told.
using System;
using System.Collections.Generic;
using System.IO;
using System.Linq;
using System.Runtime.CompilerServices;
using System.Security.Cryptography;
using System.Security.Cryptography.Pkcs;
using MimeKit;
using MimeKit.Cryptography;

namespace Orvane.Email.Messages
{
    /// <summary>
    /// The body of a loaded message as it was read: the file's bytes, where the body starts in them, and
    /// which part of the model each entity became with what that part held then. Saving writes every
    /// sub-tree whose parts are as they were with its bytes as read; a part changed or removed is written
    /// anew or left out in its place, and new attachments join the mixed group at the top where the
    /// collection has them (attachments moved there are written in their new order). Knowing what
    /// changed costs a comparison of the parts at save; nothing is built at load. A kept message holds
    /// its bytes once: the parsed tree is let go once the message is read, an entity is named by its
    /// place in the tree, and a save that changes something parses the bytes again (the same bytes give
    /// the same tree).
    /// </summary>
    internal sealed class AsRead
    {
        private MimeEntity _top;  // while the message is read

        // While the message is read: the part of the model each entity became, and where each entity
        // stands in the file; then each entity's place.
        private Dictionary<MimeEntity, AttachmentBase> _reading = new(ReferenceEqualityComparer.Instance);
        private IReadOnlyDictionary<MimeEntity, (int Begin, int End)> _ranges;
        private Entry[] _parts = NoParts;
        private int _text = None, _html = None;
        private const int None = -2, Outside = -1;  // no such body; one read from outside the tree (S/MIME content)

        // A part of the model, the place of its entity in the tree (Outside, for one read from outside
        // it), its state when read, and where its encoded content stands in the file (none for a
        // content that is no one range of it).
        private readonly record struct Entry(int Place, AttachmentBase Part, PartState State,
            EncodedContent? Content = null);

        private readonly record struct EncodedContent(int Begin, int End, ContentEncoding? Encoding);

        // Of its own: the runtime's shared empty array of a structure is made by the JIT at first use.
        private static readonly Entry[] NoParts = new Entry[0];

        // data: the file's bytes, which the fields are read from and which parse to the same tree again;
        // ranges: where the parser found each entity in them. The body's fields are counted, then taken
        // from the top's, in loops: a query's iterators over the kept fields, or a list of them, would be
        // compiled at a process's first load.
        public AsRead(MimeEntity top, byte[] data, int bodyStart,
            IReadOnlyDictionary<MimeEntity, (int Begin, int End)> ranges)
        {
            _top = top;
            _ranges = ranges;
            int count = 0;
            foreach (Header h in top.Headers)
                count += IsContentField(h) ? 1 : 0;
            _contentFields = new ReadHead.KeptField[count];
            count = 0;
            foreach (Header h in top.Headers)
                if (IsContentField(h))
                    _contentFields[count++] = ReadHead.KeptField.Of(h, data);
            Data = data;
            BodyStart = bodyStart;
        }

        private static bool IsContentField(Header h) =>
            h.Field.StartsWith("Content-", StringComparison.OrdinalIgnoreCase);

        private AsRead(AsRead from)
        {
            (_contentFields, Data, BodyStart) = (from._contentFields, from.Data, from.BodyStart);
            (_text, _html, BodyText, HtmlText, BodyState, SecuredState, Secured) =
                (from._text, from._html, from.BodyText, from.HtmlText, from.BodyState, from.SecuredState, from.Secured);
            (Preamble, Epilogue) = (from.Preamble, from.Epilogue);
            _reading = null;
        }

        // Read signed or encrypted.
        public bool Secured { get; private set; }

        // The body's own fields as read (its content type, ...), new ones each time.
        public IReadOnlyList<Header> ContentFields => Array.ConvertAll(_contentFields, f => f.Header);
        private readonly ReadHead.KeptField[] _contentFields;

        // The file as parsed and where the body starts in it (when the message came parsed from
        // elsewhere, the body as MimeKit writes it: then the body is written as read, or built anew).
        public ReadOnlyMemory<byte> Data { get; }
        public int BodyStart { get; }

        // Whether a text or HTML body was read; the bodies where none is decoded from the file, and
        // the secured state, as read.
        public bool HasText => _text != None;
        public bool HasHtml => _html != None;
        public string BodyText { get; private set; }
        public string HtmlText { get; private set; }
        public string BodyState { get; private set; }
        public string SecuredState { get; private set; }
        // The text before the first boundary of the body and after its last, as read.
        public string Preamble { get; private set; }
        public string Epilogue { get; private set; }

        // Adds the parts of the model that were read from the file.
        public void AddParts(HashSet<AttachmentBase> parts)
        {
            if (_reading != null)
                parts.UnionWith(_reading.Values);
            else
                foreach (Entry p in _parts)
                    parts.Add(p.Part);
        }

        // While the message is read: the entity a part of the model, or the text or HTML body, was read from.
        public void Read(MimeEntity entity, AttachmentBase part) => _reading[entity] = part;

        public void ReadBody(MimeEntity entity, bool html)
        {
            if (html)
                (_html, _htmlEntity) = (Outside, entity);  // its place is set in Note
            else
                (_text, _textEntity) = (Outside, entity);
        }

        private MimeEntity _textEntity, _htmlEntity;

        // Once the message is read: the state of every part, and each entity by its place.
        public void Note(MailMessage m)
        {
            // By loops: LINQ or a list over these entries would be compiled at a process's first load.
            int count = 0;
            foreach (AttachmentBase part in _reading.Values)
                count += part != null ? 1 : 0;
            _parts = new Entry[count];
            _entryOf = null;
            if (_textEntity != null)
                _text = Outside;
            if (_htmlEntity != null)
                _html = Outside;
            count = 0;
            Place(_top, 0, ref count);
            foreach ((MimeEntity entity, AttachmentBase part) in _reading)
                if (part != null)  // read from outside the tree
                    _parts[count++] = new Entry(Outside, part, PartState.Of(part));
            (_reading, _textEntity, _htmlEntity, _top, _ranges) = (null, null, null, null, null);
            (BodyText, HtmlText, BodyState, SecuredState) =
                (m.BodyGiven(false), m.BodyGiven(true), Shared(ref _lastBodyState, BodyStateOf(m)),
                    Shared(ref _lastSecuredState, SecuredStateOf(m)));
            m.NoteBodies();
            Secured = m.IsSigned || m.IsEncrypted;
            (Preamble, Epilogue) = (m.Preamble, m.Epilogue);
        }

        // Messages read one after another mostly note the same states: each keeps the one text of them.
        private static string _lastBodyState, _lastSecuredState;

        private static string Shared(ref string last, string state)
        {
            string seen = last;  // another thread may change it: a text is whole either way
            if (state == seen)
                return seen;
            last = state;
            return state;
        }

        // Notes the parts read from the entity and those in it, whose places in the tree start at place
        // (each group before its parts); the place after them. A part noted is taken from those read.
        private int Place(MimeEntity e, int place, ref int count)
        {
            if (_reading.TryGetValue(e, out AttachmentBase part) && part != null)
            {
                _parts[count++] = new Entry(place, part, PartState.Of(part), ContentOf(e));
                _reading[e] = null;
            }
            if (ReferenceEquals(e, _textEntity))
                _text = place;
            if (ReferenceEquals(e, _htmlEntity))
                _html = place;
            place++;
            if (e is Multipart group)
                for (int i = 0; i < group.Count; i++)
                    place = Place(group[i], place, ref count);
            return place;
        }

        // Where an entity's encoded content stands in the file; an attached message's content is the
        // message as the file holds it (null encoding).
        private EncodedContent? ContentOf(MimeEntity e)
        {
            if (e is MimePart { Content.Stream: MimeKit.IO.BoundStream bound } leaf &&
                bound.BaseStream is not MimeKit.IO.BoundStream &&
                bound.EndBoundary >= bound.StartBoundary && bound.EndBoundary <= Data.Length)
                return new EncodedContent((int)bound.StartBoundary, (int)bound.EndBoundary,
                    MimeConverter.TransferEncoding(leaf));
            if (e is MessagePart && _ranges != null && _ranges.TryGetValue(e, out var range) &&
                ContentStart(Data.Span[range.Begin..range.End]) is int start and >= 0)
                return new EncodedContent(range.Begin + start, range.End, null);
            return null;
        }

        // Where the content of an entity starts: after the empty line that ends its head (-1: none).
        private static int ContentStart(ReadOnlySpan<byte> entity)
        {
            for (int line = 0; line < entity.Length;)
            {
                int eol = entity[line..].IndexOf((byte)'\n');
                if (eol < 0)
                    return -1;
                if (entity.Slice(line, eol).TrimEnd("\r"u8).Length == 0)
                    return line + eol + 1;
                line += eol + 1;
            }
            return -1;
        }

        /// <summary>Each part read from one entity of the tree, with where its encoded content stands in
        /// the file and its transfer encoding (null: an attached message as the file holds it).</summary>
        public IEnumerable<(AttachmentBase Part, int Begin, int End, ContentEncoding? Encoding)> Contents()
        {
            foreach (Entry p in _parts)
                if (p.Place >= 0 && p.Content is EncodedContent c)
                    yield return (p.Part, c.Begin, c.End, c.Encoding);
        }

        // Every entity of a tree, each group before its parts.
        private static void InOrder(MimeEntity e, List<MimeEntity> into)
        {
            into.Add(e);
            if (e is Multipart group)
                for (int i = 0; i < group.Count; i++)
                    InOrder(group[i], into);
        }

        // Whether something of the body changed since it was read: a part changed or removed, or a body
        // changed (one read from inside an S/MIME signature too, whose change cannot be written as read).
        public bool Changed(IReadOnlySet<AttachmentBase> present, bool textChanged, bool htmlChanged, bool bodyChanged)
        {
            if ((HasText && (textChanged || bodyChanged)) || (HasHtml && (htmlChanged || bodyChanged)))
                return true;
            foreach (Entry p in _parts)
                if (!present.Contains(p.Part) || !PartState.Of(p.Part).Same(p.State))
                    return true;
            return false;
        }

        // Joined from an array: a list of five arguments is a span over an inline array, whose code the
        // JIT makes at first use.
        public static string BodyStateOf(MailMessage m) =>
            string.Join("\n", new[] { m.IsBodyHtml.ToString(), m.BodyEncoding, m.BodyEncodingChosen.ToString(),
                                      m.BodyParameters(false), m.BodyParameters(true) });

        // The signers converted in place of a query, which would map the query library at a process's first load.
        public static string SecuredStateOf(MailMessage m) => !m.IsSigned
            ? m.IsEncrypted ? "True:" : "False:"
            : m.IsEncrypted + ":" + string.Join(",", Array.ConvertAll(m.CheckSignature(), Convert.ToBase64String));

        // Whether the parts of a list that were read from the tree stand in the order the file has them.
        // In loops: a save of a loaded message makes no query.
        public bool InReadOrder<T>(IReadOnlyList<T> list) where T : AttachmentBase
        {
            int last = -1;
            for (int i = 0; i < list.Count; i++)
            {
                int place = EntryOf(list[i]) is int at ? _parts[at].Place : Outside;
                if (place < 0)
                    continue;
                if (place < last)
                    return false;
                last = place;
            }
            return true;
        }

        // Whether the part is one read from the file and as it was read.
        public bool Unchanged(AttachmentBase part) =>
            EntryOf(part) is int at && PartState.Of(part).Same(_parts[at].State);

        // The first entry of a part, by a table made at the first question: a save asks of every part, and a
        // search of the entries for each would make a message of many parts quadratic to save.
        private int? EntryOf(AttachmentBase part)
        {
            if (_entryOf == null)
            {
                _entryOf = new Dictionary<AttachmentBase, int>(_parts.Length, ReferenceEqualityComparer.Instance);
                _partTwice = false;
                for (int i = 0; i < _parts.Length; i++)
                    _partTwice |= !_entryOf.TryAdd(_parts[i].Part, i);
            }
            return part != null && _entryOf.TryGetValue(part, out int at) ? at : null;
        }

        private Dictionary<AttachmentBase, int> _entryOf;  // made anew when the entries change
        private bool _partTwice;  // a part stands in more than one entry

        // A part put in the place of one read: it stands for the same entity, changed since. A conversion
        // puts each part of a message in its place so: by the table, unless a part stands twice.
        public void Replace(AttachmentBase old, AttachmentBase now)
        {
            int? at = EntryOf(old);
            if (!_partTwice && now != null && !_entryOf.ContainsKey(now))
            {
                if (at is int only)
                {
                    _parts[only] = _parts[only] with { Part = now };
                    _entryOf.Remove(old);
                    _entryOf[now] = only;
                }
                return;
            }
            for (int i = 0; i < _parts.Length; i++)
                if (ReferenceEquals(_parts[i].Part, old))
                    _parts[i] = _parts[i] with { Part = now };
            _entryOf = null;
        }

        // The same tree for a copy of the message whose parts are copies of these.
        public AsRead Remapped(IReadOnlyDictionary<AttachmentBase, AttachmentBase> copies) => new(this)
        {
            _parts = _parts.Select(p => p with { Part = copies.TryGetValue(p.Part, out AttachmentBase c) ? c : p.Part })
                .ToArray(),
        };

        /// <summary>The tree as read, parsed again from the file's bytes.</summary>
        public Tree Open()
        {
            (MimeEntity top, IReadOnlyDictionary<MimeEntity, (int, int)> ranges) = MessageFile.ParseBody(Data);
            var inOrder = new List<MimeEntity>();
            InOrder(top, inOrder);
            MimeEntity At(int place) => place >= 0 ? inOrder[place] : null;
            var parts = new Dictionary<MimeEntity, (AttachmentBase, PartState)>(ReferenceEqualityComparer.Instance);
            foreach (Entry p in _parts)
                if (p.Place >= 0)
                    parts[inOrder[p.Place]] = (p.Part, p.State);
            return new Tree(top, ranges, parts, At(_text), At(_html));
        }

        /// <summary>The parsed tree of the body: where each entity stands in the bytes, the part of the model
        /// each became with its state when read, and the text and HTML bodies (null: none in the tree).</summary>
        internal sealed record Tree(MimeEntity Top, IReadOnlyDictionary<MimeEntity, (int Begin, int End)> Ranges,
                                    IReadOnlyDictionary<MimeEntity, (AttachmentBase Part, PartState State)> Parts,
                                    MimeEntity Text, MimeEntity Html);
    }

    internal static partial class MimeConverter
    {
        // ---- the encoded contents of a loaded message -------------------------------------

        // Each part of the model read from a single entity, with where the entity's encoded content
        // stands in the file read and its transfer encoding; an attached message's content is the
        // message as the file holds it (null encoding).
        internal static IEnumerable<(AttachmentBase Part, int Begin, int End, ContentEncoding? Encoding)>
            EncodedContents(MailMessage m) =>
                m.AsRead?.Contents() ?? Enumerable.Empty<(AttachmentBase, int, int, ContentEncoding?)>();

        // Content in a transfer encoding as the writer puts it.
        internal static byte[] Encoded(byte[] content, ContentEncoding encoding)
        {
            var part = new MimePart
            {
                Content = new MimeContent(new MemoryStream(content, false)),
                ContentTransferEncoding = encoding
            };
            var data = new MemoryStream();
            part.WriteTo(MessageFile.Format, data, true);
            return data.ToArray();
        }

        // ---- signed and encrypted bodies ---------------------------------------------------

        // The top of a message's body: a signed one shows the content it signs, an encrypted one none.
        private static void ReadSecured(MailMessage m, MimeEntity body, Multipart unclosed)
        {
            switch (body)
            {
                case Multipart { ContentType: var t } signed when t.IsMimeType("multipart", "signed") &&
                    signed.Count >= 2:
                    ReadBody(m, signed[0]);
                    m.ReadSigned(Content(signed[1]));
                    break;
                case Multipart { ContentType: var t } when t.IsMimeType("multipart", "encrypted"):
                    m.ReadEncrypted();
                    break;
                case ApplicationPkcs7Mime pkcs7 when pkcs7.SecureMimeType == SecureMimeType.SignedData:
                    byte[] data = Content(pkcs7);
                    ReadBody(m, SignedContent(data));
                    m.ReadSigned(data);
                    break;
                case ApplicationPkcs7Mime pkcs7 when pkcs7.SecureMimeType is SecureMimeType.EnvelopedData or
                    SecureMimeType.AuthEnvelopedData || (pkcs7.SecureMimeType == SecureMimeType.Unknown &&
                    string.Equals(pkcs7.FileName, "smime.p7m", StringComparison.OrdinalIgnoreCase)):
                    m.ReadEncrypted();
                    break;
                default:
                    ReadBody(m, body, unclosed);
                    break;
            }
        }

        // The entity an opaque S/MIME signature holds (read, not verified: the model has no trust). Never
        // inlined: the optimizing compiler would load the cryptography library into every process that
        // reads messages, signed or not.
        [MethodImpl(MethodImplOptions.NoInlining)]
        private static MimeEntity SignedContent(byte[] data)
        {
            try
            {
                var cms = new SignedCms();
                cms.Decode(data);
                return MimeEntity.Load(new MemoryStream(cms.ContentInfo.Content, false));
            }
            catch (Exception e) when (e is CryptographicException or FormatException or ArgumentException or
                                      InvalidOperationException)
            {
                return null;  // no content the model can show; the entity is still written as read
            }
        }

        // ---- the body as read --------------------------------------------------------------

        // Every body is kept as read.
        private static void KeepAsRead(MailMessage m, MimeEntity parsed, ReadTree tree)
        {
            if (parsed == null)
            {
                m.AsRead = null;
                return;
            }
            m.AsRead = new AsRead(parsed, tree.Bytes, tree.BodyStart, tree.Ranges);
        }

        // The entity a part of the model was read from, so that saving can tell it is unchanged.
        private static T From<T>(MailMessage m, T part, MimeEntity entity) where T : AttachmentBase
        {
            m?.AsRead?.Read(entity, part);
            return part;
        }

        /// <summary>Where the parser found each entity of a file: from its head to the end of its content.</summary>
        internal sealed class ReadTree
        {
            private readonly Dictionary<MimeEntity, (int, int)> _ranges = new(ReferenceEqualityComparer.Instance);

            // The end of an entity tells where it began too: one dictionary, as a process's first load
            // makes the types of each.
            public ReadTree(MimeParser parser, byte[] data, int bodyStart)
            {
                Bytes = data;
                BodyStart = bodyStart;
                parser.MimeEntityEnd += End;
            }

            // Once the parse is done: the parser goes on to other files.
            public void Detach(MimeParser parser) => parser.MimeEntityEnd -= End;

            private void End(object sender, MimeEntityEndEventArgs e) =>
                _ranges[e.Entity] = ((int)e.BeginOffset, (int)e.EndOffset);

            public byte[] Bytes { get; }
            public int BodyStart { get; }
            public IReadOnlyDictionary<MimeEntity, (int Begin, int End)> Ranges => _ranges;
        }
    }
}
