// The content lines of iCalendar text as they stand: what a loaded event keeps of its file and writes back.
using System;
using System.Collections.Generic;
using System.Linq;
using System.Text;

namespace Orvane.Email.Calendar
{
    /// <summary>One content line, unfolded, with the number of the file's line it starts on.</summary>
    internal sealed class IcsLine
    {
        public IcsLine(string text, int number)
        {
            Text = text;
            Number = number;
            int end = text.IndexOfAny(new[] { ';', ':' });
            Name = (end < 0 ? text : text.Substring(0, end)).Trim().ToUpperInvariant();
        }

        public string Text { get; }
        public int Number { get; }
        public string Name { get; }

        /// <summary>The name and parameters: the text up to the first colon outside a quoted parameter value.</summary>
        public string Head
        {
            get
            {
                bool quoted = false;
                for (int i = 0; i < Text.Length; i++)
                {
                    if (Text[i] == '"')
                        quoted = !quoted;
                    else if (Text[i] == ':' && !quoted)
                        return Text.Substring(0, i);
                }
                return Text;
            }
        }

        public string Value => Text.Length > Head.Length ? Text.Substring(Head.Length + 1) : "";
    }

    /// <summary>A component of the text (VCALENDAR, VEVENT, VALARM, ...) with its own lines and its components.</summary>
    internal sealed class IcsComponent
    {
        public IcsComponent(string name, IcsComponent parent)
        {
            Name = name;
            Parent = parent;
        }

        public string Name { get; }
        public IcsComponent Parent { get; }
        public List<IcsLine> Lines { get; } = new();
        public List<IcsComponent> Components { get; } = new();

        /// <summary>The component as text lines, from its BEGIN line to its END line.</summary>
        public IEnumerable<string> Text()
        {
            yield return "BEGIN:" + Name;
            foreach (var line in Lines)
                yield return line.Text;
            foreach (var line in Components.SelectMany(c => c.Text()))
                yield return line;
            yield return "END:" + Name;
        }

        /// <summary>The components of the text, outermost first; an END that closes no open component is
        /// passed over, and what is open at the end of the text is closed there, as readers do.</summary>
        public static List<IcsComponent> Read(string text)
        {
            var top = new List<IcsComponent>();
            IcsComponent open = null;
            foreach (var line in ContentLines(text))
            {
                if (line.Name == "BEGIN")
                {
                    var c = new IcsComponent(line.Value.Trim().ToUpperInvariant(), open);
                    (open == null ? top : open.Components).Add(c);
                    open = c;
                }
                else if (line.Name == "END")
                {
                    string name = line.Value.Trim().ToUpperInvariant();
                    var closing = open;
                    while (closing != null && closing.Name != name)
                        closing = closing.Parent;
                    if (closing != null)
                        open = closing.Parent;
                }
                else
                    open?.Lines.Add(line);
            }
            return top;
        }

        /// <summary>The text without the content lines of the given names that stand directly in a component
        /// of the given name; every other line as it is, folds and line ends included.</summary>
        public static string Without(string text, string component, ISet<string> names)
        {
            var s = new StringBuilder(text.Length);
            var open = new List<string>();
            bool dropping = false;
            int at = 0;
            while (at < text.Length)
            {
                int end = text.IndexOf('\n', at);
                end = end < 0 ? text.Length : end + 1;
                var physical = text.AsSpan(at, end - at);
                bool folded = physical.Length > 0 && (physical[0] == ' ' || physical[0] == '\t');
                if (!folded)
                {
                    var line = new IcsLine(physical.ToString().TrimEnd('\r', '\n'), 0);
                    if (line.Name == "BEGIN")
                        open.Add(line.Value.Trim().ToUpperInvariant());
                    else if (line.Name == "END" && open.LastIndexOf(line.Value.Trim().ToUpperInvariant()) is int i and >= 0)
                        open.RemoveRange(i, open.Count - i);
                    dropping = open.Count > 0 && open[^1] == component && names.Contains(line.Name);
                }
                if (!dropping)
                    s.Append(physical);
                at = end;
            }
            return s.ToString();
        }

        private static IEnumerable<IcsLine> ContentLines(string text)
        {
            var physical = text.Replace("\r\n", "\n").Split('\n');
            StringBuilder current = null;
            int start = 0;
            for (int i = 0; i < physical.Length; i++)
            {
                string p = physical[i].TrimEnd('\r');
                if (p.Length > 0 && (p[0] == ' ' || p[0] == '\t') && current != null)
                {
                    current.Append(p, 1, p.Length - 1);
                    continue;
                }
                if (current != null && current.Length > 0)
                    yield return new IcsLine(current.ToString(), start);
                current = new StringBuilder(p);
                start = i + 1;
            }
            if (current != null && current.Length > 0)
                yield return new IcsLine(current.ToString(), start);
        }
    }

    internal static class IcsText
    {
        /// <summary>A content line folded as RFC 5545 3.1 asks: at most 75 octets a line, a fold never
        /// splitting a character.</summary>
        public static string Fold(string line)
        {
            var s = new StringBuilder(line.Length + 8);
            int octets = 0;
            for (int i = 0; i < line.Length; i++)
            {
                int width = char.IsHighSurrogate(line[i]) && i + 1 < line.Length ? 2 : 1;
                int size = Encoding.UTF8.GetByteCount(line.AsSpan(i, width));
                if (octets + size > 75)
                {
                    s.Append("\r\n ");
                    octets = 1;
                }
                s.Append(line, i, width);
                octets += size;
                i += width - 1;
            }
            return s.Append("\r\n").ToString();
        }

        /// <summary>The zones that lines name in their TZID parameter.</summary>
        public static IEnumerable<string> Zones(IEnumerable<string> lines) =>
            lines.Select(l => Recurrences.IcalRules.Param(new IcsLine(l, 0).Head, "TZID")).Where(z => !string.IsNullOrEmpty(z));
    }
}
