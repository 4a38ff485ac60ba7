using System;
using System.Collections.Generic;
using System.IO;
using System.Linq;
using System.Security.Cryptography;
using System.Security.Cryptography.Pkcs;
using System.Threading;
using System.Threading.Tasks;
using MimeKit;
using MimeKit.Cryptography;

namespace Orvane.Email
{
    /// <summary>
    /// The body of a loaded message as it was read: its content fields and bytes, and a digest of the
    /// body the model would write for the content it showed then. While the model would still write
    /// that body, the one read is written instead: signatures stay valid and structures the model has
    /// no place for (a report inside a mixed body, say) stay as they were.
    /// </summary>
    internal sealed class AsRead
    {
        public AsRead(IEnumerable<Header> contentFields, ReadOnlyMemory<byte> body, byte[] digest, bool secured)
        {
            ContentFields = contentFields.Select(h => h.Clone()).ToList();
            Body = body;
            Digest = digest;
            Secured = secured;
        }

        // Read signed or encrypted.
        public bool Secured { get; }

        public IReadOnlyList<Header> ContentFields { get; }
        public ReadOnlyMemory<byte> Body { get; }
        public byte[] Digest { get; }
    }

    internal static partial class MimeConverter
    {
        // ---- signed and encrypted bodies ---------------------------------------------------

        // The top of a message's body: a signed one shows the content it signs, an encrypted one none.
        private static void ReadSecured(MailMessage m, MimeEntity body, Multipart unclosed)
        {
            switch (body)
            {
                case Multipart { ContentType: var t } signed when t.IsMimeType("multipart", "signed") && signed.Count >= 2:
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

        // The entity an opaque S/MIME signature holds (read, not verified: the model has no trust).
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

        // Every body is kept as read, but one of a single part that readers could not read so.
        private static void KeepAsRead(MailMessage m, MimeEntity parsed, ReadOnlyMemory<byte>? body)
        {
            if (parsed == null || parsed is MimePart part && !WrittenAsRead(part))
                return;
            if (body == null)
            {
                var data = new MemoryStream();
                parsed.WriteTo(MessageFile.Format, data, true);
                body = data.ToArray();
            }
            m.AsRead = new AsRead(parsed.Headers.Where(h => h.Field.StartsWith("Content-", StringComparison.OrdinalIgnoreCase)),
                                  body.Value, DigestOf(m), m.IsSigned || m.IsEncrypted);
        }

        // A body of one part is written as read but where readers could not read it so: a content type
        // missing or unreadable, or a charset nobody knows, is written anew as the model reads it.
        private static bool WrittenAsRead(MimePart part) =>
            !(IsText(part, "plain") || IsText(part, "html")) || IsMarkedAttachment(part) ||
            part.Headers.Contains(HeaderId.ContentType) && !Unreadable(part) &&
            (part.ContentType.Charset is not string charset || Charsets.Known(charset));

        // The body to write: the one read while the content is as it was, else the one built.
        private static MimeEntity BodyToWrite(MailMessage m, out bool asRead)
        {
            asRead = false;
            if (m.AsRead is AsRead read && read.Digest != null)
            {
                byte[] now = DigestOf(m);
                if (now != null && now.AsSpan().SequenceEqual(read.Digest))
                {
                    asRead = true;
                    return new AsReadEntity(read);
                }
            }
            return m.IsSigned || m.IsEncrypted ? null : Built(m);
        }

        // A digest of the body the model builds for the message and of its signature and encryption
        // states; null when the model cannot build one.
        private static byte[] DigestOf(MailMessage m)
        {
            try
            {
                MimeEntity body = Built(m);
                var groups = Groups(body).ToList();
                for (int i = 0; i < groups.Count; i++)
                    groups[i].Boundary = "=_" + i;  // the writer's boundaries are random
                using var hash = IncrementalHash.CreateHash(HashAlgorithmName.SHA256);
                using (var sink = new HashingStream(hash))
                    body.WriteTo(MessageFile.Format, sink, false);
                hash.AppendData(new[] { (byte)(m.IsEncrypted ? 1 : 0) });
                foreach (byte[] signer in m.CheckSignature())
                    hash.AppendData(signer);
                return hash.GetHashAndReset();
            }
            catch (Exception e) when (e is FormatException or ArgumentException or InvalidOperationException or
                                      NotSupportedException)
            {
                return null;
            }
        }

        private static IEnumerable<Multipart> Groups(MimeEntity entity) =>
            entity is Multipart group ? new[] { group }.Concat(group.SelectMany(Groups)) : Enumerable.Empty<Multipart>();

        private sealed class HashingStream : Stream
        {
            private readonly IncrementalHash _hash;

            public HashingStream(IncrementalHash hash) => _hash = hash;

            public override bool CanRead => false;
            public override bool CanSeek => false;
            public override bool CanWrite => true;
            public override long Length => throw new NotSupportedException();
            public override long Position { get => throw new NotSupportedException(); set => throw new NotSupportedException(); }
            public override void Flush() { }
            public override int Read(byte[] buffer, int offset, int count) => throw new NotSupportedException();
            public override long Seek(long offset, SeekOrigin origin) => throw new NotSupportedException();
            public override void SetLength(long value) => throw new NotSupportedException();
            public override void Write(byte[] buffer, int offset, int count) => _hash.AppendData(buffer, offset, count);
            public override void Write(ReadOnlySpan<byte> buffer) => _hash.AppendData(buffer);
        }

        // The body read, written with its content fields as they were read and its bytes unchanged.
        private sealed class AsReadEntity : MimeEntity
        {
            private readonly ReadOnlyMemory<byte> _body;

            public AsReadEntity(AsRead read) : base(new ContentType("application", "octet-stream"))
            {
                Headers.Clear();
                foreach (Header h in read.ContentFields)
                    Headers.Add(h.Clone());
                _body = read.Body;
            }

            public override void Prepare(EncodingConstraint constraint, int maxLineLength = 78) { }

            public override void WriteTo(FormatOptions options, Stream stream, bool contentOnly,
                                         CancellationToken cancellationToken = default)
            {
                if (!contentOnly)
                {
                    Headers.WriteTo(options, stream, cancellationToken);
                    stream.Write(options.NewLineFormat == NewLineFormat.Dos ? "\r\n"u8 : "\n"u8);
                }
                stream.Write(_body.Span);
            }

            public override Task WriteToAsync(FormatOptions options, Stream stream, bool contentOnly,
                                              CancellationToken cancellationToken = default)
            {
                WriteTo(options, stream, contentOnly, cancellationToken);
                return Task.CompletedTask;
            }
        }
    }
}
