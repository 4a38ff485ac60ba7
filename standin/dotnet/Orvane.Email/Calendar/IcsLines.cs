// The content lines of iCalendar text as they stand: what a loaded event keeps of its file and writes back.
using System;
using System.Collections.Generic;
using System.Linq;
using System.Text;

namespace Orvane.Email.Calendar
{
    /// <summary>One content line, unfolded, with the number of the file's line it starts on. A line is a view of
    /// the text it was read from, its own text made only when asked for (unfolded, when it is folded there): a
    /// calendar's one long line is not copied by reading it.</summary>
    internal sealed class IcsLine
    {
        public IcsLine(string text, int number) : this(text, number, 0, 0) { }

        public IcsLine(string text, int number, int start, int end) : this(text, 0, text.Length, number, start, end) { }

        // The line of `length` characters at `from` in `source`.
        internal IcsLine(string source, int from, int length, int number, int start, int end)
        {
            (_source, _from, Length) = (source, from, length);
            if (from == 0 && length == source.Length)
                _text = source;
            Number = number;
            Start = start;
            End = end;
            var span = Span;
            int name = span.IndexOfAny(';', ':');
            Name = new string((name < 0 ? span : span[..name]).Trim()).ToUpperInvariant();
        }

        // The line folded in `source` from `from` to `stop` (where the line after it starts), of `length`
        // characters unfolded.
        internal IcsLine(string source, int from, int stop, int length, int number)
        {
            (_source, _from, _stop, Length) = (source, from, stop, length);
            (Number, Start, End) = (number, from, stop);
            var name = new StringBuilder();
            foreach (var piece in Pieces())
            {
                int at = piece.Span.IndexOfAny(';', ':');
                name.Append(at < 0 ? piece.Span : piece.Span[..at]);
                if (at >= 0)
                    break;
            }
            Name = name.ToString().Trim().ToUpperInvariant();
        }

        // Where the line stands in the text it was read from: its first character, and the one after its
        // last line end.
        public int Start { get; }
        public int End { get; }

        private string _source;
        private int _from;
        private int _stop = -1;  // of a line folded in the text it is a view of
        private string _text;

        public string Text
        {
            get
            {
                if (_text == null && _stop >= 0)
                {
                    string text = Unfolded();
                    (_text, _source, _from, _stop) = (text, text, 0, -1);
                }
                return _text ??= _source.Substring(_from, Length);
            }
        }

        // Whether the line is the view of its physical line in `source` at `from`, as the reader makes it
        // (IcsLineList holds such lines by where they stand).
        internal bool StandsAt(out string source, out int from)
        {
            (source, from) = (_source, _from);
            return _stop < 0 && _text == null && Start == from && IcsLineList.Physical(source, from, Length, End);
        }

        // The text made for one use, not kept: a line that is a view stays one.
        internal string Made => _text ?? (_stop >= 0 ? Unfolded() : _source.Substring(_from, Length));
        public ReadOnlySpan<char> Span => _stop >= 0 ? Text.AsSpan() : _source.AsSpan(_from, Length);

        // The pieces of the text the line is made of: its physical lines without their line ends and the blank
        // that folds each; one piece for a line that stands unfolded.
        internal IEnumerable<ReadOnlyMemory<char>> Pieces()
        {
            if (_stop < 0)
            {
                yield return _source.AsMemory(_from, Length);
                yield break;
            }
            var (length, next) = IcsComponent.Physical(_source, _from);
            yield return _source.AsMemory(_from, length);
            while (next < _stop)
            {
                var (more, after) = IcsComponent.Physical(_source, next);
                yield return _source.AsMemory(next + 1, more - 1);
                next = after;
            }
        }

        // The pieces of the value, after the colon that ends the head.
        internal IEnumerable<ReadOnlyMemory<char>> ValuePieces()
        {
            int skip = Math.Min(Colon() + 1, Length);
            foreach (var piece in Pieces())
            {
                if (skip >= piece.Length)
                {
                    skip -= piece.Length;
                    continue;
                }
                yield return piece[skip..];
                skip = 0;
            }
        }

        private string Unfolded() => string.Create(Length, this, static (into, line) =>
        {
            foreach (var piece in line.Pieces())
            {
                piece.Span.CopyTo(into);
                into = into[piece.Length..];
            }
        });
        public int Length { get; }
        // The length of the text the line holds on to: the text it is a view of, else its own.
        internal int Held => _source.Length;
        public int Number { get; }
        public string Name { get; }

        private int _colon = -1;

        /// <summary>The name and parameters: the text up to the first colon outside a quoted parameter value.</summary>
        public string Head => _stop < 0 ? _source.Substring(_from, Colon()) : Prefix(Colon());

        // The first characters of a folded line's text, made from its pieces.
        private string Prefix(int count)
        {
            var s = new StringBuilder(count);
            foreach (var piece in Pieces())
            {
                if (s.Length == count)
                    break;
                s.Append(piece.Span[..Math.Min(piece.Length, count - s.Length)]);
            }
            return s.ToString();
        }

        public string Value => Colon() >= Length ? ""
            : _stop < 0 ? _source.Substring(_from + Colon() + 1, Length - Colon() - 1)
            : string.Create(Length - Colon() - 1, this, static (into, line) =>
            {
                foreach (var piece in line.ValuePieces())
                {
                    piece.Span.CopyTo(into);
                    into = into[piece.Length..];
                }
            });

        internal ReadOnlySpan<char> ValueSpan => Colon() < Length ? Span[(Colon() + 1)..] : default;

        // Where the head ends: at that colon, else at the end of the text.
        private int Colon()
        {
            if (_colon >= 0)
                return _colon;
            bool quoted = false;
            int i = 0;
            foreach (var piece in Pieces())
            {
                var span = piece.Span;
                for (int k = 0; k < span.Length; k++, i++)
                {
                    if (span[k] == '"')
                        quoted = !quoted;
                    else if (span[k] == ':' && !quoted)
                        return _colon = i;
                }
            }
            return _colon = i;
        }
    }

    /// <summary>A component of the text (VCALENDAR, VEVENT, VALARM, ...) with its own lines and its
    /// components.</summary>
    internal sealed class IcsComponent
    {
        public IcsComponent(string name, IcsComponent parent)
        {
            Name = name;
            Parent = parent;
            Depth = (parent?.Depth ?? 0) + 1;
        }

        // Components nested deeper than this are refused: real calendars nest three or four deep
        // (VCALENDAR, VEVENT, VALARM), and deeper text is only a way to make every reading of it slow.
        internal const int MaxDepth = 64;

        public string Name { get; }
        public IcsComponent Parent { get; }
        // 1 for a component of the text's top level.
        public int Depth { get; }
        // Where its BEGIN line starts in the text, and the number of the file's line it is.
        public int Start { get; private set; }
        public int Line { get; private set; }
        public IcsLineList Lines { get; } = new();
        public List<IcsComponent> Components { get; } = new();

        /// <summary>The component as text lines, from its BEGIN line to its END line; of its own lines those
        /// `own` takes, all without it.</summary>
        public IEnumerable<string> Text(Func<IcsLine, bool> own = null)
        {
            yield return "BEGIN:" + Name;
            foreach (var line in Lines)
                if (own == null || own(line))
                    yield return line.Text;
            foreach (var line in Components.SelectMany(c => c.Text()))
                yield return line;
            yield return "END:" + Name;
        }

        /// <summary>The components of the text, outermost first; an END that closes no open component is
        /// passed over, and what is open at the end of the text is closed there, as readers do. A component
        /// nested deeper than MaxDepth is refused (a FormatException naming its line), by every reading.</summary>
        public static List<IcsComponent> Read(string text) => Read(text, false, 0, text.Length, 1, null, null);

        /// <summary>The components of a part of the text, from `start` (where the file's line of that number
        /// starts) to `end`, when its every line stands in a component and its every END closes the one open;
        /// null for any other. They have `parent` as theirs.</summary>
        public static List<IcsComponent> ReadStrict(string text, int start, int end, int line, IcsComponent parent) =>
            Read(text, true, start, end, line, parent, null);

        /// <summary>The components of the whole text as ReadStrict reads them, but for the events of each
        /// calendar: each VEVENT of a VCALENDAR is handed to `events` when it ends, with where its text ends
        /// (it starts at its Start), and is not kept.</summary>
        public static List<IcsComponent> ReadStrict(string text, Action<IcsComponent, int> events) =>
            Read(text, true, 0, text.Length, 1, null, events);

        private static List<IcsComponent> Read(string text, bool strict, int start, int end, int number,
                                               IcsComponent parent, Action<IcsComponent, int> events)
        {
            var top = new List<IcsComponent>();
            IcsComponent open = null;
            foreach (var line in ContentLines(text, start, end, number))
            {
                if (line.Name == "BEGIN")
                {
                    var c = new IcsComponent(line.Value.Trim().ToUpperInvariant(), open ?? parent);
                    if (c.Depth > MaxDepth)
                        throw new FormatException(
                            $"line {line.Number} of the calendar (BEGIN:{Shown(c.Name)}) opens a " +
                            $"component nested deeper than {MaxDepth} levels, the most this reader takes");
                    (open == null ? top : open.Components).Add(c);
                    open = c;
                    (c.Start, c.Line) = (line.Start, line.Number);
                }
                else if (line.Name == "END")
                {
                    string name = line.Value.Trim().ToUpperInvariant();
                    var closing = open;
                    while (closing != null && closing.Name != name)
                        closing = closing.Parent;
                    if (strict && (closing == null || closing != open))
                        return null;
                    if (closing != null)
                        open = closing.Parent == parent ? null : closing.Parent;
                    if (events != null && closing?.Name == "VEVENT" && open is { Parent: null, Name: "VCALENDAR" })
                    {
                        open.Components.RemoveAt(open.Components.Count - 1);
                        events(closing, line.End);
                    }
                }
                else if (open != null)
                    open.Lines.Add(line);
                else if (strict)
                    return null;
            }
            return strict && open != null ? null : top;
        }

        private static string Shown(string name) => name.Length <= 60 ? name : name[..60] + "...";

        /// <summary>The text without the content lines that `kept` holds to be kept as read in the component
        /// they stand directly in (given its name and the line); every other line as it is, folds and line ends
        /// included, but BEGIN and END lines with blanks around their component's name, which are written
        /// without them (as the components are read here; Ical.Net would take the blanks as part of the
        /// name).</summary>
        public static string Without(string text, Func<string, IcsLine, bool> kept) =>
            Without(text, 0, text.Length, kept);

        /// <summary>The same of the part of the text from `start` to `stop`; a line that `instead` gives a text for
        /// (by where it starts) is written as that text, with its first line end.</summary>
        public static string Without(string text, int start, int stop, Func<string, IcsLine, bool> kept,
                                     Func<int, string> instead = null)
        {
            // Grown as it is written: what a long line kept as read leaves out is not made room for.
            var s = new StringBuilder(Math.Min(stop - start, 1 << 16));
            var open = new List<string>();
            bool dropping = false;
            int at = start;
            while (at < stop)
            {
                int end = text.IndexOf('\n', at, stop - at);
                end = end < 0 ? stop : end + 1;
                var physical = text.AsSpan(at, end - at);
                bool folded = physical.Length > 0 && (physical[0] == ' ' || physical[0] == '\t');
                if (!folded)
                {
                    var line = Unfolded(text, at, end, stop);
                    if (line.Name == "BEGIN")
                        open.Add(line.Value.Trim().ToUpperInvariant());
                    else if (line.Name == "END"
                             && open.LastIndexOf(line.Value.Trim().ToUpperInvariant()) is int i and >= 0)
                        open.RemoveRange(i, open.Count - i);
                    dropping = open.Count > 0 && kept(open[^1], line);
                    if (!dropping && instead?.Invoke(at) is string other)
                    {
                        s.Append(other).Append(physical[physical.TrimEnd("\r\n").Length..]);
                        (dropping, at) = (true, end);  // and the lines that fold it
                        continue;
                    }
                    string bound = line.Name is "BEGIN" or "END" ? line.Head.Trim() + ":" + line.Value.Trim() : null;
                    if (bound != null && bound != line.Text && line.Length == physical.TrimEnd("\r\n").Length)
                    {
                        s.Append(bound).Append(physical[physical.TrimEnd("\r\n").Length..]);
                        at = end;
                        continue;
                    }
                }
                if (!dropping)
                    s.Append(physical);
                at = end;
            }
            return s.ToString();
        }

        // The content line whose first physical line is from `at` to `end`, with the lines that fold it (before
        // `stop`): a view of the text, folded or not.
        private static IcsLine Unfolded(string text, int at, int end, int stop)
        {
            int length = text.AsSpan(at, end - at).TrimEnd("\r\n").Length;
            if (end >= stop || text[end] is not (' ' or '\t'))
                return new IcsLine(text, at, length, 0, 0, 0);
            while (end < stop && text[end] is ' ' or '\t')
            {
                int next = text.IndexOf('\n', end, stop - end);
                next = next < 0 ? stop : next + 1;
                length += text.AsSpan(end + 1, next - end - 1).TrimEnd("\r\n").Length;
                end = next;
            }
            return new IcsLine(text, at, end, length, 0);
        }

        // The content lines from `start` (the file's line `number`) to `end`: physical lines (their line ends
        // and any carriage returns before them taken off) with the lines that fold them, less their first
        // space or tab; empty lines are none. A line without folds is a view of the text.
        private static IEnumerable<IcsLine> ContentLines(string text, int start, int end, int number)
        {
            int at = start;
            number--;
            while (at < end)
            {
                var (length, next) = Physical(text, at);
                number++;
                int first = number;
                int? folded = null;  // the length of a folded line unfolded
                while (next < end && (text[next] == ' ' || text[next] == '\t'))
                {
                    var (more, after) = Physical(text, next);
                    folded = (folded ?? length) + more - 1;
                    number++;
                    next = after;
                }
                int stop = Math.Min(next, text.Length);
                if (folded > 0)
                    yield return new IcsLine(text, at, stop, folded.Value, first);
                else if (folded == null && length > 0)
                    yield return new IcsLine(text, at, length, first, at, stop);
                at = next;
            }
        }

        // The length of the physical line at `at` without its line end, and where the next one starts (past the
        // text's length after the last).
        internal static (int, int) Physical(string text, int at)
        {
            int end = text.IndexOf('\n', at);
            int next = end < 0 ? text.Length + 1 : end + 1;
            if (end < 0)
                end = text.Length;
            int last = end;
            while (last > at && text[last - 1] == '\r')
                last--;
            return (last - at, next);
        }
    }

    /// <summary>A component's lines in order. Lines that stand unfolded one after another in the text they were
    /// read from are held as a run (where the first starts, its number, how many), each found again and made an
    /// IcsLine when asked for: a component of very many short lines holds no object for each. The others are
    /// held as they are.</summary>
    internal sealed class IcsLineList : IReadOnlyList<IcsLine>
    {
        // The most lines of a run: a line asked for by its index is found from its run's first.
        private const int Run = 64;

        private readonly List<IcsLine> _held = new();
        // The text the runs stand in.
        private string _text;
        // In order: a run (the index of its first line, where that starts, its number, how many lines, where the
        // line after the last starts); or a line held as it is (its index in _held, no count).
        private readonly List<(int First, int From, int Number, int Count, int Stop)> _parts = new();
        private int _count;

        public void Add(IcsLine line)
        {
            if (line.StandsAt(out string source, out int from) && (_text == null || ReferenceEquals(_text, source)))
            {
                _text = source;
                if (_parts.Count > 0 && _parts[^1] is var run && run.Count is > 0 and < Run && run.Stop == from
                    && run.Number + run.Count == line.Number)
                    _parts[^1] = run with { Count = run.Count + 1, Stop = line.End };
                else
                    _parts.Add((_count, from, line.Number, 1, line.End));
            }
            else
            {
                _parts.Add((_count, _held.Count, 0, 0, 0));
                _held.Add(line);
            }
            _count++;
        }

        public int Count => _count;

        public IcsLine this[int index]
        {
            get
            {
                if ((uint)index >= (uint)_count)
                    throw new ArgumentOutOfRangeException(nameof(index));
                int lo = 0, hi = _parts.Count - 1;
                while (lo < hi)
                {
                    int mid = (lo + hi + 1) / 2;
                    if (_parts[mid].First <= index) lo = mid;
                    else hi = mid - 1;
                }
                var part = _parts[lo];
                if (part.Count == 0)
                    return _held[part.From];
                int at = part.From;
                for (int i = part.First; i < index; i++)
                    at = Next(at);
                return Made(at, part.Number + index - part.First);
            }
        }

        // Where the line after the physical line at `at` starts (the text's end after the last).
        private int Next(int at) => Math.Min(IcsComponent.Physical(_text, at).Item2, _text.Length);

        private IcsLine Made(int at, int number)
        {
            var (length, next) = IcsComponent.Physical(_text, at);
            return new IcsLine(_text, at, length, number, at, Math.Min(next, _text.Length));
        }

        // Whether a line of `length` characters at `from`, ending at `end`, is the physical line there.
        internal static bool Physical(string text, int from, int length, int end)
        {
            var (own, next) = IcsComponent.Physical(text, from);
            return own == length && length > 0 && Math.Min(next, text.Length) == end;
        }

        public IEnumerator<IcsLine> GetEnumerator()
        {
            foreach (var part in _parts)
            {
                if (part.Count == 0)
                {
                    yield return _held[part.From];
                    continue;
                }
                int at = part.From;
                for (int i = 0; i < part.Count; i++)
                {
                    var line = Made(at, part.Number + i);
                    at = line.End;
                    yield return line;
                }
            }
        }

        System.Collections.IEnumerator System.Collections.IEnumerable.GetEnumerator() => GetEnumerator();
    }

    internal static class IcsText
    {
        /// <summary>The text with each line of a quoted-printable value (vCalendar 1.0's ENCODING=QUOTED-PRINTABLE,
        /// or QUOTED-PRINTABLE alone, in its CHARSET) as iCalendar says it: the value decoded, its line breaks
        /// written as \n, without those parameters, which RFC 5545 has no such value for. A value continued by
        /// a soft line break stays on as many lines of the file, so that later lines keep their numbers.</summary>
        public static string Unquoted(string text)
        {
            if (text.IndexOf("QUOTED-PRINTABLE", StringComparison.OrdinalIgnoreCase) < 0)
                return text;
            var s = new StringBuilder(text.Length);
            int at = 0, number = 0;
            while (at < text.Length)
            {
                int end = text.IndexOf('\n', at);
                end = end < 0 ? text.Length : end + 1;
                number++;
                // A line that folds the one before is passed on with it.
                bool folded = text[at] is ' ' or '\t';
                var line = folded ? new IcsLine("", number)
                    : new IcsLine(text, at, text.AsSpan(at, end - at).TrimEnd("\r\n").Length, number, 0, 0);
                var parameters = SplitOutsideQuotes(line.Head, ';');
                string charset = null;
                bool quoted = false;
                foreach (var p in parameters.Skip(1))
                {
                    string upper = p.ToUpperInvariant();
                    quoted |= upper is "QUOTED-PRINTABLE" or "ENCODING=QUOTED-PRINTABLE";
                    if (upper.StartsWith("CHARSET=", StringComparison.Ordinal))
                        charset = p.Substring(8).Trim('"');
                }
                if (!quoted || line.Name is "BEGIN" or "END")
                {
                    s.Append(text, at, end - at);
                    at = end;
                    continue;
                }
                // The value with the physical lines that continue it: after a soft line break (a last "="),
                // and those that fold it.
                var value = new StringBuilder(line.Value);
                int lines = 1;
                while (end < text.Length)
                {
                    bool soft = value.Length > 0 && value[^1] == '=';
                    if (!soft && text[end] is not (' ' or '\t'))
                        break;
                    int next = text.IndexOf('\n', end);
                    next = next < 0 ? text.Length : next + 1;
                    string more = text.Substring(end, next - end).TrimEnd('\r', '\n');
                    if (soft)
                        value.Length--;
                    value.Append(soft ? more : more.Substring(1));
                    (end, lines) = (next, lines + 1);
                }
                Encoding encoding = charset == null ? Encoding.UTF8
                    : LineCharset(charset, $"line {number} of the calendar ({line.Head})");
                string decoded = QuotedPrintable(value.ToString(), encoding).Replace("\r\n", "\n").Replace('\r', '\n')
                    .Replace("\n", "\\n");
                string head = string.Join(";", parameters.Where((p, i) => i == 0 ||
                    !(p.ToUpperInvariant() is "QUOTED-PRINTABLE" or "ENCODING=QUOTED-PRINTABLE" ||
                      p.StartsWith("CHARSET=", StringComparison.OrdinalIgnoreCase))));
                s.Append(head).Append(':').Append(decoded).Append("\r\n");
                for (int i = 1; i < lines; i++)
                    s.Append(" \r\n");
                number += lines - 1;
                at = end;
            }
            return s.ToString();
        }

        /// <summary>The text split at each separator outside a quoted value (quotes kept): a head into its
        /// name and parameters, a parameter's values.</summary>
        internal static List<string> SplitOutsideQuotes(string s, char separator)
        {
            var parts = new List<string>();
            bool quoted = false;
            int from = 0;
            for (int i = 0; i < s.Length; i++)
            {
                if (s[i] == '"')
                    quoted = !quoted;
                else if (s[i] == separator && !quoted)
                {
                    parts.Add(s.Substring(from, i - from));
                    from = i + 1;
                }
            }
            parts.Add(s.Substring(from));
            return parts;
        }

        /// <summary>A quoted-printable value held as text decoded (RFC 2045 6.7): "=" and two hex digits is that
        /// octet of the charset, any other character its own bytes in it; any other "=" is kept as it stands, as
        /// readers of mail keep it.</summary>
        /// <summary>The encoding of the CHARSET a line of a calendar or a card names (`line` names the line): one
        /// the runtime has none for is refused, and so is UTF-7, which it knows but will not decode (it hides text
        /// from filters).</summary>
        internal static Encoding LineCharset(string charset, string line)
        {
            try
            {
                return Encoding.GetEncoding(charset);
            }
            catch (Exception x) when (x is ArgumentException or NotSupportedException)
            {
                throw new FormatException(
                    $"{line} cannot be read: its CHARSET, '{charset}', is no character set known here", x);
            }
        }

        internal static string QuotedPrintable(string value, Encoding encoding)
        {
            var bytes = new List<byte>(value.Length);
            for (int i = 0; i < value.Length; i++)
            {
                if (value[i] == '=' && i + 2 < value.Length && Uri.IsHexDigit(value[i + 1])
                    && Uri.IsHexDigit(value[i + 2]))
                {
                    bytes.Add(Convert.ToByte(value.Substring(i + 1, 2), 16));
                    i += 2;
                    continue;
                }
                int width = char.IsHighSurrogate(value[i]) && i + 1 < value.Length ? 2 : 1;
                bytes.AddRange(encoding.GetBytes(value.Substring(i, width)));
                i += width - 1;
            }
            return encoding.GetString(bytes.ToArray());
        }

        /// <summary>A content line folded as RFC 5545 3.1 and RFC 6350 3.2 ask: at most 75 octets a line, a
        /// fold never splitting a character. No line after a fold holds blanks only, where that can be helped:
        /// readers take such a line for an empty one and drop it, blanks and all.</summary>
        public static string Fold(string line)
        {
            if (line.Length <= 75 / 4 || Encoding.UTF8.GetByteCount(line) <= 75)
                return line;
            int blanks = line.Length;   // where the blanks that end the line begin
            while (blanks > 0 && Blank(line[blanks - 1]))
                blanks--;
            var s = new StringBuilder(line.Length + line.Length / 32 + 8);
            int octets = 0, lineStart = 0, last = 0, lastSize = 0;
            for (int i = 0; i < line.Length; i++)
            {
                int width = char.IsHighSurrogate(line[i]) && i + 1 < line.Length ? 2 : 1;
                int size = Encoding.UTF8.GetByteCount(line.AsSpan(i, width));
                if (octets + size > 75)
                {
                    // Only blanks would follow: the last character goes on the new line with them.
                    bool moved = i >= blanks && last > lineStart;
                    string carried = moved ? s.ToString(last, s.Length - last) : "";
                    if (moved)
                        s.Length = last;
                    s.Append("\r\n ").Append(carried);
                    lineStart = s.Length - carried.Length;
                    octets = 1 + (moved ? lastSize : 0);
                }
                last = s.Length;
                lastSize = size;
                s.Append(line, i, width);
                octets += size;
                i += width - 1;
            }
            return s.ToString();
        }

        private static bool Blank(char c) => c <= ' ' || char.IsWhiteSpace(c);

        /// <summary>The zones that lines name in their TZID parameter.</summary>
        public static IEnumerable<string> Zones(IEnumerable<string> lines) =>
            lines.Select(l => Recurrences.IcalRules.Param(new IcsLine(l, 0).Head, "TZID"))
                .Where(z => !string.IsNullOrEmpty(z));
    }
}
