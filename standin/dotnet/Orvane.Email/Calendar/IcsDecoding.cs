// A calendar's text decoded as its stream is read: from a stream that seeks without its bytes held whole beside it.
using System;
using System.IO;
using System.Text;

namespace Orvane.Email.Calendar
{
    internal static partial class IcsConverter
    {
        // A calendar of fewer bytes is decoded from its bytes whole: beside its text they cost little.
        private const int Streamed = 1 << 20;

        /// <summary>The text of a calendar stream as Text makes it of the stream's bytes: one that seeks is read
        /// twice, its characters counted and then made as it is read, so that its bytes are never held whole beside
        /// the text (a calendar of one long line would take its size three times over); any other is read once,
        /// in blocks (refused once it passes the message limit), without the copies an array grown to hold it
        /// leaves, and its characters counted and then made from them. Null for a text to make of the bytes
        /// whole, as Text does: a small one, one whose first bytes Text reads otherwise (a byte-order mark, the
        /// message container's signature) or with a fold that splits a character; `bytes` are then the bytes read
        /// from a stream that does not seek, else null, the stream left where it was (one past the limit is
        /// refused by that reading).</summary>
        internal static string TextOf(Stream stream, out byte[] bytes)
        {
            bytes = null;
            if (stream.CanSeek)
            {
                long start = stream.Position, length = stream.Length - start;
                if (length < Streamed || length > Math.Min(ReaderLimits.MessageBytes, Array.MaxLength))
                    return null;
                string text = Decoded(() =>
                {
                    stream.Position = start;
                    return new Pass(stream.Read, length);
                });
                if (text == null)
                    stream.Position = start;
                return text;
            }
            using var blocks = Blocks(stream, out long read);
            if (read >= Streamed && Decoded(() => new Pass(blocks.Reader(read, false), read),
                                            () => new Pass(blocks.Reader(read, true), read)) is string decoded)
                return decoded;
            bytes = blocks.Bytes(read);
            return null;
        }

        // The stream read in blocks within the message limit; the last is filled to `read` of all.
        private static HeldBlocks Blocks(Stream stream, out long read)
        {
            long most = ReaderLimits.MessageBytes;
            var blocks = new HeldBlocks();
            read = 0;
            try
            {
                // A first read of a few kilobytes, as ReaderLimits.Read asks a Python file; then larger blocks.
                int filled = 0;
                Span<byte> block = blocks.Add();
                while (true)
                {
                    if (filled == block.Length)
                    {
                        block = blocks.Add();
                        filled = 0;
                    }
                    int n = stream.Read(block[filled..]);
                    if (n <= 0)
                        return blocks;
                    (filled, read) = (filled + n, read + n);
                    if (read > most || read > Array.MaxLength)
                        throw ReaderLimits.TooLong(Math.Min(most, Array.MaxLength), "calendar");
                }
            }
            catch
            {
                blocks.Dispose();
                throw;
            }
        }

        // The text of what the passes `open` makes read, null where one is faulty; `again` makes the second
        // reading, where it differs from the first.
        private static string Decoded(Func<Pass> open, Func<Pass> again = null)
        {
            var pass = open();
            var chars = new char[Pass.Block];
            long count = 0;
            for (int n = 1; n > 0 && (n = pass.Next()) >= 0;)
            {
                var span = pass.Bytes(n);
                bool done;
                do
                {
                    pass.Decoder.Convert(span, chars, n == 0, out int used, out int made, out done);
                    span = span[used..];
                    count += made;
                } while (!done);
            }
            if (pass.Faulty || count > Array.MaxLength)
                return null;
            pass = (again ?? open)();
            string text = string.Create((int)count, pass, static (into, pass) =>
            {
                int at = 0;
                try
                {
                    for (int n = 1; n > 0 && (n = pass.Next()) >= 0;)
                    {
                        var span = pass.Bytes(n);
                        bool done;
                        do
                        {
                            pass.Decoder.Convert(span, into[at..], n == 0, out int used, out int made, out done);
                            span = span[used..];
                            at += made;
                        } while (!done);
                    }
                }
                catch (ArgumentException)
                {
                    pass.Faulty = true;  // more characters than counted
                }
                pass.Faulty |= at != into.Length;
            });
            return pass.Faulty ? null : text;
        }

        // One reading of `length` bytes, in blocks, with their decoder.
        private sealed class Pass(Func<byte[], int, int, int> read, long length)
        {
            internal const int Block = 1 << 16;

            private readonly byte[] _buffer = new byte[Block + 2];
            private long _read;
            private int _last;  // the length of the block before

            public Decoder Decoder { get; } = new UTF8Encoding(false).GetDecoder();

            // Where the stream holds another length, a first byte-order mark or signature, or a fold that splits a
            // character (which Text moves before the fold): the text is not this reading's to make.
            public bool Faulty { get; set; }

            public ReadOnlySpan<byte> Bytes(int n) => _buffer.AsSpan(2, n);

            // The length of the next block, 0 at the end; -1 once the reading is faulty. The two bytes before each
            // block stay at the front of the buffer, so that a fold across two blocks is seen.
            public int Next()
            {
                if (Faulty)
                    return -1;
                bool first = _read == 0;
                if (!first)
                    (_buffer[0], _buffer[1]) = (_buffer[_last], _buffer[_last + 1]);
                int n = _last = read(_buffer, 2, Block);
                if (n == 0)
                    return _read == length ? 0 : Fault();
                if ((_read += n) > length || first && (n < 8 || Marked(_buffer.AsSpan(2, n))))
                    return Fault();
                var seen = first ? _buffer.AsSpan(2, n) : _buffer.AsSpan(0, n + 2);
                for (int i = seen.IndexOf((byte)'\n'); i >= 0 && i + 2 < seen.Length;)
                {
                    if (seen[i + 1] is (byte)' ' or (byte)'\t' && Continues(seen[i + 2]))
                        return Fault();
                    int next = seen[(i + 1)..].IndexOf((byte)'\n');
                    i = next < 0 ? -1 : i + 1 + next;
                }
                return n;
            }

            private int Fault()
            {
                Faulty = true;
                return -1;
            }
        }

        // The first bytes of a file that Text does not simply decode: a byte-order mark (UTF-8's is taken off,
        // UTF-16's may name another encoding), or the message container's signature.
        private static bool Marked(ReadOnlySpan<byte> head) =>
            head[0] == 0xEF && head[1] == 0xBB && head[2] == 0xBF || head[0] == 0xFF && head[1] == 0xFE
            || head[0] == 0xFE && head[1] == 0xFF || Mapi.PropertyBagFile.HasSignature(head);
    }
}
