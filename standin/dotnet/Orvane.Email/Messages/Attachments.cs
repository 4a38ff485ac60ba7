using System;
using System.Collections.Generic;
using System.IO;
using System.Linq;
using Orvane.Email.Messages;

namespace Orvane.Email
{
    /// <summary>A part's content: its bytes, or the bytes of a file read that it is decoded from when it
    /// is first asked for, so that a large attachment costs its bytes as read until then. Copies of a
    /// part share it.</summary>
    internal sealed class PartContent
    {
        private byte[] _bytes;
        private MimeConverter.KeptContent _decode;

        public PartContent(byte[] bytes) => _bytes = bytes;

        public PartContent(MimeConverter.KeptContent decode) =>
            _decode = decode ?? throw new ArgumentNullException(nameof(decode));

        public static implicit operator PartContent(byte[] bytes) => new(bytes);

        public byte[] Bytes
        {
            get
            {
                if (_decode != null)
                    (_bytes, _decode) = (_decode.Bytes(), null);
                return _bytes;
            }
        }
    }

    /// <summary>A part of a message with its content: an attachment, a view or a linked resource.</summary>
    public abstract partial class AttachmentBase : IDisposable
    {
        private PartContent _content;

        protected AttachmentBase(byte[] content, string mediaType) : this(new PartContent(content), mediaType) { }

        private protected AttachmentBase(PartContent content, string mediaType)
        {
            _content = content;
            _contentType = TypeOf(mediaType ?? "application/octet-stream");
        }

        // "type/subtype; name=value" is a media type with its parameters; any other text must at least
        // begin with type/subtype, or it is refused when the part is made.
        private static Mime.ContentType TypeOf(string mediaType)
        {
            if (mediaType.Contains(';') && !mediaType.Any(c => c < ' ' || c == '\x7f'))
            {
                try
                {
                    return new Mime.ContentType(mediaType);
                }
                catch (FormatException)
                {
                }
            }
            return Mime.ContentType.Unchecked(CheckedMediaType(mediaType));
        }

        private static string CheckedMediaType(string mediaType)
        {
            string[] parts = mediaType.Split(';')[0].Trim().Split('/');
            if (parts.Length != 2 || !Mime.FieldSyntax.IsToken(parts[0]) || !Mime.FieldSyntax.IsToken(parts[1]))
                throw new FormatException($"the media type '{mediaType}' is not type/subtype");
            return mediaType;
        }

        public string ContentId { get; set; }

        // How the part was encoded in the file it was read from, written the same way again; Default
        // lets the writer choose one that seven-bit transports carry. The bound TransferEncoding reads it.
        internal MimeKit.ContentEncoding FileEncoding { get; set; }

        // Chosen by the user (then refused where it cannot carry the content), not read from a file.
        internal bool EncodingForced { get; set; }

        // The charset a text part named, kept for writing it again.
        internal string Charset { get; set; }

        // The media type of its content type, as it was given (the message file checks its form).
        internal string MediaType => ContentType.MediaType;

        internal byte[] Content => _content?.Bytes ?? throw new ObjectDisposedException(null,
            $"The {Kind} was disposed (its with block, or its message's, was left): its content is let go.");

        private string Kind => this switch
        {
            Attachment => "attachment",
            LinkedResource => "linked resource",
            _ => "alternate view",
        };

        // What the content was set to, the same while it is not set again (decoding is no change).
        internal object ContentState => _content;

        private protected void Replace(byte[] content) => _content = new PartContent(content);

        internal void DropFinalLineBreak()
        {
            byte[] c = Content;
            int n = c.Length;
            if (n > 0 && c[n - 1] == '\n')
                n--;
            if (n > 0 && n < c.Length && c[n - 1] == '\r')
                n--;
            Replace(c[..n]);
        }

        public void Save(string fileName) => Files.WriteAllBytes(fileName, Content);

        public void Save(Stream stream)
        {
            (stream ?? throw new ArgumentNullException(nameof(stream))).Write(Content);
            stream.Flush();
        }

        // Reading gives a fresh read-only stream over the content; setting reads a stream in whole, and
        // what described the content it replaces goes with it.
        public Stream ContentStream
        {
            get => new MemoryStream(Content, false);
            set
            {
                Replace(ReadStream(value));
                ContentReplaced();
            }
        }

        // What describes a part's bytes rather than the part: a digest of them (and a disposition's size).
        private protected virtual void ContentReplaced() => Headers.RemoveAll("Content-MD5");

        public virtual void Dispose() => _content = null;

        // A copy for a cloned message; content is never changed in place, so the bytes are shared.
        internal virtual AttachmentBase Copy()
        {
            var copy = (AttachmentBase)MemberwiseClone();
            copy.CopyHeaderModel(this);
            return copy;
        }

        internal static byte[] ReadFile(string fileName) =>
            Files.ReadAllBytes(fileName ?? throw new ArgumentNullException(nameof(fileName)));

        internal static byte[] ReadStream(Stream stream)
        {
            var copy = new MemoryStream();
            (stream ?? throw new ArgumentNullException(nameof(stream))).CopyTo(copy);
            return copy.ToArray();
        }

        // Text content in the named encoding (UTF-8 by default); a character it cannot hold is an error.
        internal static byte[] Encode(string content, string encoding)
        {
            if (content == null)
                throw new ArgumentNullException(nameof(content));
            return MessageFile.Strict(encoding).GetBytes(content);
        }
    }

    public interface IAttachment
    {
        string Name { get; set; }

        void Save(string fileName);

        void Save(Stream stream);
    }

    public interface IPreferredTextEncodingProvider
    {
        string PreferredTextEncoding { get; set; }
    }

    /// <summary>A file attached to a message.</summary>
    public partial class Attachment : AttachmentBase, IAttachment, IPreferredTextEncodingProvider
    {
        public Attachment(string fileName) : this(fileName, (string)null) { }

        public Attachment(string fileName, string mediaType)
            : this(ReadFile(fileName), Path.GetFileName(fileName), mediaType) { }

        public Attachment(Stream contentStream, string name) : this(ReadStream(contentStream), name, null) { }

        public Attachment(Stream contentStream, string name, string mediaType)
            : this(ReadStream(contentStream), name, mediaType) { }

        // Empty, for the generated attachment classes of the model that derive from this one.
        protected Attachment() : this(Array.Empty<byte>(), null, null) { }

        internal Attachment(PartContent content, string name, string mediaType) : base(content, mediaType)
        {
            Name = name;
        }

        private string _name, _typeName, _fileName;  // the name, and those its content
                                                     // type and disposition held with it

        // The name of the file. A name given to the content type or the disposition since renames it: the
        // disposition's first (its file name proper, RFC 2183), and the other two follow.
        public string Name
        {
            get
            {
                string renamed = Renamed(_disposition?.FileName, _fileName) ?? Renamed(ContentType.Name, _typeName);
                if (renamed != null)
                    Name = renamed;
                return _name;
            }
            set
            {
                _name = value;
                if (ContentType.Name != null)
                    ContentType.Name = value;
                if (_disposition?.FileName != null)
                    _disposition.FileName = value;
                NoteNames();
            }
        }

        private static string Renamed(string now, string was) => now != null && now != was ? now : null;

        // The names the content type and the disposition hold now are the attachment's.
        internal void NoteNames() => (_typeName, _fileName) = (ContentType.Name, _disposition?.FileName);

        public static Attachment CreateAttachmentFromString(string content, string name) =>
            CreateAttachmentFromString(content, name, null, "text/plain");

        // The text's encoding is the charset its part names.
        public static Attachment CreateAttachmentFromString(string content, string name, string contentEncoding,
                                                            string mediaType)
        {
            var a = new Attachment(Encode(content, contentEncoding), name, mediaType);
            string charset = contentEncoding ?? a.ContentType.CharSet;  // as a view's text
            if (charset != contentEncoding)
                a.Replace(Encode(content, charset));
            a.Charset = MessageFile.Strict(charset).WebName;
            if (a.ContentType.CharSet != null)
                a.ContentType.CharSet = a.Charset;
            return a;
        }

        public bool IsTnef => MediaType == "application/ms-tnef";

        public bool IsEmbeddedMessage => MediaType == "message/rfc822";

        public string NameEncoding { get; set; }

        // A file attachment carries its content, it is no link.
        public bool IsUri => false;

        public string PreferredTextEncoding { get; set; }

    }

    /// <summary>The parts of one kind that a message or a view holds; disposing the list disposes them.</summary>
    public abstract class PartCollection<T> : List<T>, System.Collections.IList, IDisposable where T : AttachmentBase
    {
        // Python's list operations reach the list through IList: None is refused there, as no part.
        private static object Part(object value) =>
            value ?? throw new ArgumentNullException("value",
                $"the {Field} cannot hold None: it is no {typeof(T).Name}");

        private static string Field => typeof(T) == typeof(Attachment) ? "attachments"
            : typeof(T) == typeof(LinkedResource) ? "linked resources" : "alternate views";

        int System.Collections.IList.Add(object value)
        {
            Add((T)Part(value));
            return Count - 1;
        }

        void System.Collections.IList.Insert(int index, object value) => Insert(index, (T)Part(value));

        object System.Collections.IList.this[int index]
        {
            get => this[index];
            set => this[index] = (T)Part(value);
        }

        public void Dispose()
        {
            foreach (T part in this)
                part.Dispose();
        }

        internal void AddCopies(IEnumerable<T> parts) => AddRange(parts.Select(p => (T)p.Copy()));
    }

    public class AttachmentCollection : PartCollection<Attachment>
    {
        internal AttachmentCollection() { }
    }
}
