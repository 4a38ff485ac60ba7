using System;
using System.Collections.Generic;
using System.Text;
using Orvane.Email.Messages;

namespace Orvane.Email
{
    /// <summary>A resource, such as a picture, that an HTML body refers to by its content id.</summary>
    public partial class LinkedResource : AttachmentBase
    {
        public LinkedResource(string fileName) : this(fileName, (string)null) { }

        public LinkedResource(string fileName, string mediaType) : base(ReadFile(fileName), mediaType) { }

        public LinkedResource(System.IO.Stream contentStream) : this(contentStream, (string)null) { }

        public LinkedResource(System.IO.Stream contentStream, string mediaType)
            : base(ReadStream(contentStream), mediaType) { }

        internal LinkedResource(PartContent content, string mediaType) : base(content, mediaType) { }

        public static LinkedResource CreateLinkedResourceFromString(string content) =>
            CreateLinkedResourceFromString(content, null, "text/plain");

        public static LinkedResource CreateLinkedResourceFromString(string content, string contentEncoding,
                                                                    string mediaType) =>
            new LinkedResource(Encode(content, contentEncoding), mediaType);

        public string ContentLink { get; set; }
    }

    /// <summary>Another form of the message body, with the resources it links to.</summary>
    public partial class AlternateView : AttachmentBase
    {
        private Encoding _encoding;

        public AlternateView(string fileName) : this(fileName, (string)null) { }

        public AlternateView(string fileName, string mediaType)
            : this(ReadFile(fileName), mediaType, MessageFile.Strict(null)) { }

        public AlternateView(System.IO.Stream contentStream) : this(contentStream, (string)null) { }

        public AlternateView(System.IO.Stream contentStream, string mediaType)
            : this(ReadStream(contentStream), mediaType, MessageFile.Strict(null)) { }

        internal AlternateView(PartContent content, string mediaType, Encoding encoding) : base(content, mediaType)
        {
            _encoding = encoding;
            LinkedResources = NewResources();
        }

        public static AlternateView CreateAlternateViewFromString(string content) =>
            CreateAlternateViewFromString(content, null, "text/plain");

        // The text in the encoding named, else in the charset its media type names, else UTF-8; a
        // charset of the media type then names the encoding the text is in.
        public static AlternateView CreateAlternateViewFromString(string content, string contentEncoding,
                                                                  string mediaType)
        {
            byte[] text = Encode(content, contentEncoding);
            var view = new AlternateView(text, mediaType, MessageFile.Strict(contentEncoding));
            if (view.ContentType.CharSet is string named)
            {
                if (contentEncoding == null)
                {
                    view._encoding = MessageFile.Strict(named);
                    view.Replace(Encode(content, named));
                }
                view.ContentType.CharSet = view._encoding.WebName;
            }
            return view;
        }

        public LinkedResourceCollection LinkedResources { get; private set; }

        // A new text in the charset the view is written in; one that charset cannot hold (or a charset
        // unknown) makes it UTF-8.
        internal void SetText(string text)
        {
            try
            {
                Encoding written = MessageFile.Strict(ContentType.CharSet ?? _encoding?.WebName);
                Replace(written.GetBytes(text));
                _encoding = written;
            }
            catch (Exception e) when (e is EncoderFallbackException or ArgumentException)
            {
                _encoding = MessageFile.Strict("utf-8");
                Replace(_encoding.GetBytes(text));
                ContentType.CharSet = _encoding.WebName;
            }
        }

        // The encoding of the view's text, which its part names as its charset.
        internal Encoding TextEncoding => _encoding;

        // The base of the view's relative links: its part's Content-Base field (RFC 2110), read and
        // written with its other fields.
        public string BaseUri
        {
            get => Headers.Get(ContentBase);
            set
            {
                if (value != null)
                    Headers.Set(ContentBase, value);
                else
                    Headers.RemoveAll(ContentBase);
            }
        }

        private const string ContentBase = "Content-Base";

        public override void Dispose()
        {
            LinkedResources.Dispose();
            base.Dispose();
        }

        internal override AttachmentBase Copy()
        {
            var view = (AlternateView)base.Copy();
            view.LinkedResources = view.NewResources();
            view.LinkedResources.AddCopies(LinkedResources);
            return view;
        }

        private LinkedResourceCollection NewResources()
        {
            var resources = new LinkedResourceCollection();
            resources.LinkedResourceRemoved += OnResourceRemoved;
            return resources;
        }

        // The links live in the HTML text; the view's bytes are in the encoding it was made with.
        private void OnResourceRemoved(object sender, LinkedResourceRemovedEventArgs e)
        {
            if (!MediaType.StartsWith("text/html", StringComparison.OrdinalIgnoreCase))
                return;
            string html = _encoding.GetString(Content);
            foreach (string id in e.ListContentId)
                html = HtmlText.DropLinks(html, id);
            Replace(_encoding.GetBytes(html));
        }
    }

    public class LinkedResourceCollection : PartCollection<LinkedResource>
    {
        internal LinkedResourceCollection() { }

        /// <summary>Raised when a resource is removed together with the links to it.</summary>
        public event EventHandler<LinkedResourceRemovedEventArgs> LinkedResourceRemoved;

        public void RemoveAt(int index, bool removeHtmlLink)
        {
            LinkedResource resource = this[index];
            RemoveAt(index);
            if (removeHtmlLink && resource.ContentId != null)
                LinkedResourceRemoved?.Invoke(this,
                    new LinkedResourceRemovedEventArgs(new List<string> { resource.ContentId }));
        }
    }

    public class AlternateViewCollection : PartCollection<AlternateView>
    {
        internal AlternateViewCollection() { }
    }

    public class AlternateViewRemovedEventArgs : EventArgs
    {
        public AlternateViewRemovedEventArgs(AlternateView av)
        {
            AlternateView = av;
        }

        public AlternateView AlternateView { get; }
    }

    public class LinkedResourceRemovedEventArgs : EventArgs
    {
        public LinkedResourceRemovedEventArgs(List<string> list)
        {
            ListContentId = list;
        }

        public List<string> ListContentId { get; }
    }
}
