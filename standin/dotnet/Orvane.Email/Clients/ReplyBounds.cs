using System;
using System.Collections.Generic;
using System.Globalization;
using MailKit;

namespace Orvane.Email.Clients
{
    /// <summary>What a server sent past a bound: the session ends, and its failure names the bound.</summary>
    internal sealed class ReplyBoundException : ProtocolException
    {
        internal ReplyBoundException(string message) : base(message) { }
    }

    /// <summary>The bounds on what a server sends, checked on every buffer that the wire library reads (its
    /// protocol log gets the bytes as they come, after TLS), before the library keeps them: a line has a
    /// longest length and arrives whole within the timeout (the socket's own timeout bounds each wait
    /// only, and every byte restarts it); a status reply has at most <see cref="MaxReplyLines"/> lines; a
    /// message (POP3's RETR and TOP, an IMAP literal) is at most the message size limit.</summary>
    internal abstract class ReplyBounds
    {
        internal const int MaxReplyLines = 1000;
        internal const long DefaultMaxMessageSize = 512L << 20;

        private const int Kept = 32;   // the bytes of a line's start and end that the protocol reads

        private readonly int _timeout;
        private readonly byte[] _head = new byte[Kept];
        private readonly byte[] _tail = new byte[Kept];
        private long _length;       // of the line so far
        private long _since;        // when its first byte came
        private long _raw;          // bytes of a literal still to come, which are no line

        protected ReplyBounds(int timeout, long maxMessageSize)
        {
            _timeout = timeout;
            MaxMessageSize = maxMessageSize;
        }

        protected long MaxMessageSize { get; }

        /// <summary>Whether the server has sent anything.</summary>
        internal bool Heard { get; private set; }

        /// <summary>The longest line the protocol allows now, its line feed counted.</summary>
        protected abstract long LineLimit(ReadOnlySpan<byte> head);

        /// <summary>The failure of a line longer than the limit.</summary>
        protected abstract string TooLong(ReadOnlySpan<byte> head);

        protected string LineTooLong(ReadOnlySpan<byte> head, string limit) =>
            $"the server sent a line of more than {N(LineLimit(head))} bytes ({limit})";

        /// <summary>A whole line (its head and tail, up to <c>Kept</c> bytes each, and its length); gives the
        /// length of a literal that follows it, else 0.</summary>
        protected abstract long Line(ReadOnlySpan<byte> head, ReadOnlySpan<byte> tail, long length);

        /// <summary>Looks at the bytes of a line as they come (a literal's are no line's).</summary>
        protected virtual void Scan(ReadOnlySpan<byte> piece) { }

        /// <summary>Whether a reply is under way across its lines (checked against the timeout as a whole).</summary>
        protected virtual bool ReplyOpen => false;

        /// <summary>When the reply under way began.</summary>
        protected long ReplySince { get; set; }

        /// <summary>When the line just read began.</summary>
        protected long LineSince => _since;

        /// <summary>What is late when the timeout passes: a line, or a reply.</summary>
        protected virtual string Unit => "line";

        /// <summary>A line the client sent (its first bytes, without the line end).</summary>
        protected virtual void Client(ReadOnlySpan<byte> line) { }

        private readonly byte[] _sent = new byte[16];
        private int _sentLength;

        internal void ClientBytes(byte[] buffer, int offset, int count)
        {
            ReadOnlySpan<byte> data = buffer.AsSpan(offset, count);
            while (!data.IsEmpty)
            {
                int lf = data.IndexOf((byte)'\n');
                ReadOnlySpan<byte> piece = lf < 0 ? data : data.Slice(0, lf);
                int keep = Math.Min(piece.Length, _sent.Length - _sentLength);
                piece.Slice(0, keep).CopyTo(_sent.AsSpan(_sentLength));
                _sentLength += keep;
                if (lf < 0)
                    break;
                Client(_sent.AsSpan(0, _sentLength).TrimEnd((byte)'\r'));
                _sentLength = 0;
                data = data.Slice(lf + 1);
            }
        }

        protected static long Now => Environment.TickCount64;

        internal void Server(byte[] buffer, int offset, int count)
        {
            if (count <= 0)
                return;
            Heard = true;
            long now = Now;
            if ((_length > 0 || _raw > 0) && now - _since > _timeout || ReplyOpen && now - ReplySince > _timeout)
                throw Fail($"a {Unit} of the server did not arrive whole within the timeout ({_timeout} ms)");
            ReadOnlySpan<byte> data = buffer.AsSpan(offset, count);
            while (!data.IsEmpty)
            {
                if (_raw > 0)
                {
                    int n = (int)Math.Min(_raw, data.Length);
                    // A literal's own lines restart the clock, as the lines around it do.
                    if (data.Slice(0, n).IndexOf((byte)'\n') >= 0)
                        _since = now;
                    _raw -= n;
                    data = data.Slice(n);
                    continue;
                }
                if (_length == 0)
                    _since = now;
                int lf = data.IndexOf((byte)'\n');
                ReadOnlySpan<byte> piece = lf < 0 ? data : data.Slice(0, lf + 1);
                Take(piece);
                if (_length > LineLimit(Head))
                    throw Fail(TooLong(Head));
                Scan(piece);
                data = data.Slice(piece.Length);
                if (lf < 0)
                    break;
                long length = _length;
                ReadOnlySpan<byte> head = Head;
                _length = 0;
                _raw = Line(head, Tail(length), length);
                if (_raw > 0)
                    _since = now;
            }
        }

        private ReadOnlySpan<byte> Head => _head.AsSpan(0, (int)Math.Min(_length, Kept));

        private ReadOnlySpan<byte> Tail(long length) => _tail.AsSpan(0, (int)Math.Min(length, Kept));

        // Keeps the first and the last bytes of the line.
        private void Take(ReadOnlySpan<byte> piece)
        {
            if (_length < Kept)
                piece.Slice(0, (int)Math.Min(Kept - _length, piece.Length)).CopyTo(_head.AsSpan((int)_length));
            int kept = (int)Math.Min(_length, Kept);
            if (piece.Length >= Kept)
                piece.Slice(piece.Length - Kept).CopyTo(_tail);
            else
            {
                int keep = Math.Min(kept, Kept - piece.Length);
                _tail.AsSpan(kept - keep, keep).CopyTo(_tail);
                piece.CopyTo(_tail.AsSpan(keep));
            }
            _length += piece.Length;
        }

        protected static ReplyBoundException Fail(string message) => new ReplyBoundException(message);

        protected static string N(long n) => n.ToString("N0", CultureInfo.InvariantCulture);

        protected static bool Starts(ReadOnlySpan<byte> line, string text)
        {
            if (line.Length < text.Length)
                return false;
            for (int i = 0; i < text.Length; i++)
                if (char.ToUpperInvariant((char)line[i]) != text[i])
                    return false;
            return true;
        }

        protected string MessageLimit =>
            $"the message size limit of {N(MaxMessageSize)} bytes, which {ReaderLimits.MessageBytesVariable} sets";

        /// <summary>The message size limit: the largest message that a reader takes where the process
        /// environment sets it when a session starts, else the default, which no real message reaches.</summary>
        internal static long MaxMessageSizeSetting() =>
            ProcessEnvironment.Get(ReaderLimits.MessageBytesVariable) == null ? DefaultMaxMessageSize
                : ReaderLimits.MessageBytes;
    }

    /// <summary>SMTP: a reply line is at most 512 bytes (RFC 5321 4.5.3.1.5), an authentication challenge
    /// 12,288 (RFC 4954 4); a reply, its lines together, arrives within the timeout.</summary>
    internal sealed class SmtpReplyBounds : ReplyBounds
    {
        private int _lines;

        internal SmtpReplyBounds(int timeout, long maxMessageSize) : base(timeout, maxMessageSize) { }

        /// <summary>The messages whose end the client has sent (the "." of DATA, or a BDAT chunk): up to
        /// there a message the connection loses is not delivered; past there it may be.</summary>
        internal int Ends { get; private set; }

        protected override void Client(ReadOnlySpan<byte> line)
        {
            if ((line.Length == 1 && line[0] == '.') || Starts(line, "BDAT "))
                Ends++;
        }

        private static bool Challenge(ReadOnlySpan<byte> head) => Starts(head, "334");

        protected override long LineLimit(ReadOnlySpan<byte> head) => Challenge(head) ? 12288 : 512;

        protected override string TooLong(ReadOnlySpan<byte> head) =>
            LineTooLong(head, Challenge(head) ? "the limit of an SMTP authentication challenge"
                : "the limit of an SMTP reply line");

        protected override bool ReplyOpen => _lines > 0;

        protected override string Unit => "reply";

        protected override long Line(ReadOnlySpan<byte> head, ReadOnlySpan<byte> tail, long length)
        {
            if (_lines == 0)
                ReplySince = LineSince;
            if (head.Length > 3 && head[3] == '-')
            {
                if (++_lines >= MaxReplyLines)
                    throw Fail($"the server sent a reply of more than {N(MaxReplyLines)} lines " +
                        $"(the limit of one SMTP reply)");
            }
            else
                _lines = 0;
            return 0;
        }
    }

    /// <summary>POP3: a status line is at most 2,048 bytes, as Python's poplib reads it; the lines of a
    /// message (RETR, TOP) or of a listing (LIST, UIDL) are at most the message size limit together; a
    /// capability list (CAPA) has at most <see cref="ReplyBounds.MaxReplyLines"/> lines. Which replies have
    /// lines after their status is told by the commands the client sent, in order.</summary>
    internal sealed class Pop3ReplyBounds : ReplyBounds
    {
        private enum Kind { Status, Message, Listing, Capabilities }

        private readonly Queue<Kind> _asked = new Queue<Kind>(new[] { Kind.Status });  // the greeting first
        private Kind? _data;    // the kind of the multi-line reply under way
        private long _bytes;
        private int _lines;
        // The message bytes of the replies to commands sent together (PIPELINING), which the wire library
        // holds until the last of them is read: bounded together by the message limit.
        private long _batch;
        private bool _batched;

        internal Pop3ReplyBounds(int timeout, long maxMessageSize) : base(timeout, maxMessageSize) { }

        /// <summary>The most listed bytes of the messages asked for together: half the limit, so that only a
        /// server that sends twice what it listed passes the bound of a batch.</summary>
        internal long BatchBytes => MaxMessageSize / 2;

        protected override void Client(ReadOnlySpan<byte> line)
        {
            bool bare = line.IndexOf((byte)' ') < 0;
            _asked.Enqueue(Starts(line, "RETR ") || Starts(line, "TOP ") ? Kind.Message
                : (Starts(line, "LIST") || Starts(line, "UIDL")) && bare ? Kind.Listing
                : Starts(line, "CAPA") ? Kind.Capabilities
                : Kind.Status);
        }

        private bool Sized => _data is Kind.Message or Kind.Listing;

        // A message at the limit is followed by the line that ends its reply, ".", which is no byte of it.
        protected override long LineLimit(ReadOnlySpan<byte> head) =>
            Sized ? MaxMessageSize - Math.Max(_bytes, _batch) + Terminator : 2048;

        private const int Terminator = 3;

        protected override string TooLong(ReadOnlySpan<byte> head) =>
            !Sized ? LineTooLong(head, "the limit of a POP3 status line") : _batch > _bytes ? BatchTooLarge : TooLarge;

        private string TooLarge => $"the server sent a reply of more than {N(MaxMessageSize)} bytes ({MessageLimit})";

        private string BatchTooLarge => $"the server sent more than {N(MaxMessageSize)} bytes in its replies to " +
            $"commands sent together, for messages it had listed at no more than {N(BatchBytes)} bytes together " +
            $"({MessageLimit}, which bounds what a batch holds as it bounds one reply)";

        protected override long Line(ReadOnlySpan<byte> head, ReadOnlySpan<byte> tail, long length)
        {
            if (_data == null)
            {
                Kind asked = _asked.Count > 0 ? _asked.Dequeue() : Kind.Status;
                if (asked != Kind.Status && Starts(head, "+OK"))
                {
                    _data = asked;
                    _bytes = _lines = 0;
                    _batched = asked == Kind.Message && (_batched || _asked.Contains(Kind.Message));
                }
                else
                    Answered();
                return 0;
            }
            if (length <= 3 && head[0] == '.' && (length == 2 || head[1] == '\r'))
            {
                _data = null;
                Answered();
                return 0;
            }
            long counted = head[0] == '.' ? length - 1 : length;  // a line's stuffed dot is no byte of the message
            _bytes += counted;
            if (_bytes > MaxMessageSize)
                throw Fail(TooLarge);
            if (_batched && (_batch += counted) > MaxMessageSize)
                throw Fail(BatchTooLarge);
            if (_data == Kind.Capabilities && ++_lines > MaxReplyLines)
                throw Fail($"the server sent a reply of more than {N(MaxReplyLines)} lines " +
                    $"(the limit of one POP3 capability list)");
            return 0;
        }

        // A batch ends with the reply to the last command sent.
        private void Answered()
        {
            if (_asked.Count == 0)
            {
                _batch = 0;
                _batched = false;
            }
        }
    }

    /// <summary>IMAP: a line is at most 1,000,000 bytes outside its literals, as Python's imaplib reads it;
    /// a literal is at most the message size limit, refused when announced, before it is read; at most
    /// <see cref="ReplyBounds.MaxReplyLines"/> untagged status lines (OK, NO, BAD) come in a row; the number
    /// that starts an untagged line (a count, EXISTS or RECENT, or a message's sequence number, FETCH or
    /// EXPUNGE) is at most the most messages a folder holds, 2,147,483,647, as the wire library counts them;
    /// a response nests its parenthesized lists at most <see cref="MaxNesting"/> deep (the wire library reads
    /// a body structure or a thread by recursion, which a deeper one would take past the end of the stack);
    /// a modification sequence (after MODSEQ or HIGHESTMODSEQ) is at most 2^63 - 1 (RFC 7162), and a figure
    /// of a QUOTA response at most 2,147,483,647, what the client holds: the wire library reads either past
    /// its own type as another number, without a word.</summary>
    internal sealed class ImapReplyBounds : ReplyBounds
    {
        private const long MaxLine = 1_000_000;
        internal const int MaxNesting = 1000;
        private int _statusRun;
        private bool _continued;    // the line goes on after a literal
        private int _depth;         // of the parenthesized lists open in the response
        private bool _quoted, _escaped;

        // The token under way (outside quoted strings and literals): its first bytes, and its value while it
        // is all digits; and what the tokens before it make of a number.
        private readonly byte[] _token = new byte[40];
        private int _length;
        private bool _inToken, _digits, _overflow;
        private ulong _value;
        private int _tokens;            // of the response so far
        private bool _starred;          // its first token is "*"
        private bool _quota;            // it is a QUOTA response
        private bool _afterModSeq;      // the token before was MODSEQ or HIGHESTMODSEQ
        private string _resource;       // the quota resource whose figures follow

        // Read a run at a time: a listing or a fetch brings tens of kilobytes whose bytes are mostly those of
        // tokens and quoted strings.
        protected override void Scan(ReadOnlySpan<byte> piece)
        {
            while (!piece.IsEmpty)
            {
                if (_escaped)
                {
                    _escaped = false;
                    piece = piece[1..];
                    continue;
                }
                int i = 0;
                if (_quoted)
                {
                    while (i < piece.Length && piece[i] != '\\' && piece[i] != '"')
                        i++;
                    if (i == piece.Length)
                        return;
                    if (piece[i] == '\\')
                        _escaped = true;
                    else
                        _quoted = false;
                    piece = piece[(i + 1)..];
                    continue;
                }
                while (i < piece.Length && !Special(piece[i]))
                    i++;
                if (i > 0)
                    Token(piece[..i]);
                if (i == piece.Length)
                    return;
                byte b = piece[i];
                EndToken();
                if (b == '"')
                {
                    _quoted = true;
                    _tokens++;
                    _afterModSeq = false;
                }
                else if (b == ')')
                    _depth = Math.Max(0, _depth - 1);
                else if (b == '(' && ++_depth > MaxNesting)
                    throw Fail($"the server sent a response nested more than {N(MaxNesting)} deep " +
                        $"(the limit of an IMAP response's lists)");
                piece = piece[(i + 1)..];
            }
        }

        // A quote, or a byte that ends a token: a blank, a list's or a section's bracket, a line end.
        private const ulong Ends = 1UL << ' ' | 1UL << '"' | 1UL << '(' | 1UL << ')' | 1UL << '\r' | 1UL << '\n';

        private static bool Special(byte b) => b < 64 ? (Ends >> b & 1) != 0 : b == '[' || b == ']';

        private void Token(ReadOnlySpan<byte> run)
        {
            if (!_inToken)
            {
                _inToken = _digits = true;
                _overflow = false;
                _length = 0;
                _value = 0;
            }
            if (_length < _token.Length)
                run[..Math.Min(run.Length, _token.Length - _length)].CopyTo(_token.AsSpan(_length));
            _length += run.Length;
            for (int i = 0; _digits && i < run.Length; i++)
            {
                byte b = run[i];
                if (b < '0' || b > '9')
                    _digits = false;
                else if (_value > (ulong.MaxValue - (ulong)(b - '0')) / 10)
                    _overflow = true;
                else if (!_overflow)
                    _value = _value * 10 + (ulong)(b - '0');
            }
        }

        private void EndToken()
        {
            if (!_inToken)
                return;
            _inToken = false;
            if (_digits && _afterModSeq && (_overflow || _value > long.MaxValue))
                throw Fail($"the server sent the modification sequence {Figure()}, past the largest there is " +
                    $"({N(long.MaxValue)})");
            if (_digits && _quota && _depth > 0 && (_overflow || _value > int.MaxValue))
                throw Fail($"the server sent the {_resource ?? "resource's"} quota figure {Figure()}, " +
                    $"more than the client holds ({N(int.MaxValue)})");
            if (_tokens == 0)
                _starred = Is("*");
            else if (_tokens == 1 && _starred)
                _quota = Is("QUOTA");
            else if (_quota && _depth > 0 && !_digits)
                _resource = System.Text.Encoding.ASCII.GetString(_token, 0, Math.Min(_length, _token.Length))
                    .ToUpperInvariant();
            _afterModSeq = Is("MODSEQ") || Is("HIGHESTMODSEQ");
            _tokens++;
        }

        private bool Is(string word)
        {
            if (_length != word.Length)
                return false;
            for (int i = 0; i < word.Length; i++)
                if (char.ToUpperInvariant((char)_token[i]) != word[i])
                    return false;
            return true;
        }

        // The number just read, as the server wrote it.
        private string Figure() =>
            !_overflow ? _value.ToString("N0", CultureInfo.InvariantCulture)
            : _length <= _token.Length
                ? System.Numerics.BigInteger.Parse(System.Text.Encoding.ASCII.GetString(_token, 0, _length),
                                                   CultureInfo.InvariantCulture)
                    .ToString("N0", CultureInfo.InvariantCulture)
            : $"of {N(_length)} digits";

        internal ImapReplyBounds(int timeout, long maxMessageSize) : base(timeout, maxMessageSize) { }

        protected override long LineLimit(ReadOnlySpan<byte> head) => MaxLine;

        protected override string TooLong(ReadOnlySpan<byte> head) =>
            LineTooLong(head, "the limit of an IMAP line outside its literals");

        protected override long Line(ReadOnlySpan<byte> head, ReadOnlySpan<byte> tail, long length)
        {
            long literal = Literal(tail);
            bool status = !_continued && (Starts(head, "* OK") || Starts(head, "* NO") || Starts(head, "* BAD"));
            _statusRun = status && literal < 0 ? _statusRun + 1 : 0;
            if (_statusRun > MaxReplyLines)
                throw Fail($"the server sent more than {N(MaxReplyLines)} untagged status lines in a row " +
                    $"(the limit of one IMAP status reply)");
            if (!_continued)
                Numbered(head);
            _continued = literal >= 0;
            _quoted = _escaped = false;
            if (!_continued)
            {
                _depth = _tokens = 0;
                _starred = _quota = _afterModSeq = false;
                _resource = null;
            }
            if (literal > MaxMessageSize)
                throw Fail($"the server announced a literal of {Announced(tail, literal)} bytes, more than " +
                    $"{MessageLimit}");
            return Math.Max(literal, 0);
        }

        // The responses whose first token is a count or a message's number (RFC 3501's number and nz-number).
        private static readonly string[] CountWords = { "EXISTS", "RECENT", "EXPUNGE", "FETCH" };

        // "* <number> <word>": past int the wire library would wrap the number round, and a folder's count with
        // it; a count that is no number (a sign, a letter in it) it would read as none, a folder as empty, and a
        // message's number of 0 names no message.
        private static void Numbered(ReadOnlySpan<byte> head)
        {
            // A response's name (LIST, OK) starts with a letter; anything else there stands for a number.
            if (head.Length < 3 || head[0] != '*' || head[1] != ' ' || char.IsAsciiLetter((char)head[2]))
                return;
            int end = 2;
            long n = 0;
            for (; end < head.Length && head[end] >= '0' && head[end] <= '9'; end++)
                n = n > (long.MaxValue - 9) / 10 ? long.MaxValue : n * 10 + (head[end] - '0');
            int space = head[2..].IndexOf((byte)' ');
            string name = string.Empty;
            if (space > 0)
            {
                ReadOnlySpan<byte> rest = head[(3 + space)..];
                int letters = 0;
                while (letters < rest.Length && char.IsAsciiLetter((char)rest[letters]))
                    letters++;
                name = System.Text.Encoding.ASCII.GetString(rest[..letters]).ToUpperInvariant();
            }
            bool number = end > 2 && (end == head.Length || head[end] == ' ');
            if (!number)
            {
                if (Array.IndexOf(CountWords, name) < 0)
                    return;
                string token = System.Text.Encoding.ASCII.GetString(head.Slice(2, space));
                throw Fail($"the server sent '{token}' ({name}) as a count of messages or a message's number, " +
                    $"which is no number");
            }
            if (n == 0 && (name == "EXPUNGE" || name == "FETCH"))
                throw Fail($"the server sent 0 ({name}) as a message's number, which starts at 1");
            if (n <= int.MaxValue)
                return;
            string digits = System.Text.Encoding.ASCII.GetString(head[2..end]);
            string named = end >= head.Length ? $"a number of more than {digits.Length} digits"
                : $"{(n < long.MaxValue ? N(n) : digits)} ({name})";
            throw Fail($"the server sent {named} as a count of messages or a message's number, " +
                $"more than a folder holds ({N(int.MaxValue)})");
        }

        // The length of the literal as the server wrote it, where it is past what a long holds.
        private static string Announced(ReadOnlySpan<byte> tail, long literal)
        {
            if (literal < long.MaxValue)
                return N(literal);
            int end = tail.LastIndexOf((byte)'}'), start = end;
            while (start > 0 && tail[start - 1] >= '0' && tail[start - 1] <= '9')
                start--;
            string digits = System.Text.Encoding.ASCII.GetString(tail[start..end]).TrimStart('0');
            return digits.Length > 40 ? $"a number of {N(digits.Length)} digits"
                : System.Numerics.BigInteger.Parse(digits.Length == 0 ? "0" : digits, CultureInfo.InvariantCulture)
                      .ToString("N0", CultureInfo.InvariantCulture);
        }

        // The length of "{n}" at the end of a line, or -1 where the line announces no literal.
        private static long Literal(ReadOnlySpan<byte> tail)
        {
            int end = tail.Length;
            while (end > 0 && (tail[end - 1] == '\n' || tail[end - 1] == '\r'))
                end--;
            if (end == 0 || tail[end - 1] != '}')
                return -1;
            int start = end - 1;
            while (start > 0 && tail[start - 1] >= '0' && tail[start - 1] <= '9')
                start--;
            if (start == end - 1 || start == 0 || tail[start - 1] != '{')
                return -1;
            ReadOnlySpan<byte> digits = tail.Slice(start, end - 1 - start);
            long n = 0;
            foreach (byte d in digits)
            {
                if (n > (long.MaxValue - 9) / 10)
                    return long.MaxValue;
                n = n * 10 + (d - '0');
            }
            return n;
        }
    }
}
