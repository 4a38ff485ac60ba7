// A reader of one message file, by path or over a stream that it keeps until it is disposed.
using System;
using System.IO;

namespace Orvane.Email.Mapi
{
    public class MapiMessageReader : IDisposable
    {
        private Stream stream;

        public MapiMessageReader(string path) =>
            stream = Files.OpenRead(path ?? throw new ArgumentNullException(nameof(path)));

        public MapiMessageReader(Stream stream) =>
            this.stream = stream ?? throw new ArgumentNullException(nameof(stream));

        // The file's bytes from its start; the stream is read when asked, not when the reader is made.
        public byte[] ReadContent()
        {
            Stream s = stream ?? throw new ObjectDisposedException(nameof(MapiMessageReader));
            if (s.CanSeek)
                s.Position = 0;
            var copy = new MemoryStream();
            s.CopyTo(copy);
            return copy.ToArray();
        }

        // The message of the file, read afresh on every call.
        public MapiMessage ReadMessage()
        {
            Stream s = stream ?? throw new ObjectDisposedException(nameof(MapiMessageReader));
            if (s.CanSeek)
                s.Position = 0;
            return MapiMessage.Load(s);
        }

        public MapiAttachmentCollection ReadAttachments()
        {
            var read = new MapiAttachmentCollection();
            read.AddRange(ReadMessage().Attachments);
            return read;
        }

        // The reader owns its stream: disposing it disposes the stream once.
        public void Dispose()
        {
            stream?.Dispose();
            stream = null;
        }
    }
}
