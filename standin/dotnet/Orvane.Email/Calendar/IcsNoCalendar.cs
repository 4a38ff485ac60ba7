// What a text that is no calendar holds, told in the library's words: the parser's own refusal of such a text
// names neither the line nor what a calendar would hold there.
using System;

namespace Orvane.Email.Calendar
{
    internal static partial class IcsConverter
    {
        /// <summary>The refusal of a text Ical.Net's parser could not read at all: a line outside every component,
        /// else a line with no colon, named with its number in the text; else the parser's words.</summary>
        private static FormatException NoCalendar(string text, Exception x)
        {
            int depth = 0;
            bool begun = false;
            foreach (var line in Content(text))
            {
                if (depth == 0 && line.Name != "BEGIN")
                    return new FormatException(begun
                        ? $"line {line.Number} of the calendar ('{Shown(line.Text)}') cannot be read: it stands "
                          + "outside every component (VCALENDAR)"
                        : $"the text is no calendar: its line {line.Number} ('{Shown(line.Text)}') stands before any "
                          + "component, where a calendar begins with BEGIN:VCALENDAR", x);
                begun = true;
                if (line.Name == "BEGIN")
                    depth++;
                else if (line.Name == "END")
                    depth--;
                else if (!HasColon(line.Text))
                    return new FormatException(
                        $"line {line.Number} of the calendar ('{Shown(line.Text)}') cannot be read: it has no colon "
                        + "between a name and a value, as every content line has (RFC 5545 3.1)", x);
            }
            return new FormatException($"the calendar cannot be read: {Message(x)}", x);
        }

        /// <summary>What a text without a calendar holds: nothing, a component of another kind, or a first line
        /// outside every component.</summary>
        internal static string Found(string text)
        {
            foreach (var line in Content(text))
                return line.Name == "BEGIN"
                    ? $"its first component is a {Shown(line.Value.Trim())} (line {line.Number})"
                    : $"its first line is '{Shown(line.Text)}'";
            return "it is empty";
        }

        // The content lines of a text, unfolded, with their numbers; empty lines are none.
        private static System.Collections.Generic.IEnumerable<IcsLine> Content(string text)
        {
            int number = 0, at = 0;
            while (at < text.Length)
            {
                int end = text.IndexOf('\n', at);
                end = end < 0 ? text.Length : end + 1;
                number++;
                string physical = text.Substring(at, end - at).TrimEnd('\r', '\n');
                at = end;
                if (physical.Length == 0 || physical[0] is ' ' or '\t')
                    continue;
                var s = new System.Text.StringBuilder(physical);
                int first = number;
                while (at < text.Length && text[at] is ' ' or '\t')
                {
                    end = text.IndexOf('\n', at);
                    end = end < 0 ? text.Length : end + 1;
                    s.Append(text.AsSpan(at + 1, end - at - 1).TrimEnd("\r\n"));
                    number++;
                    at = end;
                }
                yield return new IcsLine(s.ToString(), first);
            }
        }

        // Whether a content line has its colon: one after its name and parameters, outside quotes.
        private static bool HasColon(string line)
        {
            bool quoted = false;
            foreach (char c in line)
                if (c == '"')
                    quoted = !quoted;
                else if (c == ':' && !quoted)
                    return true;
            return false;
        }

        private static string Shown(string s) => s.Length <= 60 ? s : s[..60] + "...";
    }
}
