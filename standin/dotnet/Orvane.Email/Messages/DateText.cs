using System;
using System.Collections.Generic;
using System.Globalization;

namespace Orvane.Email.Messages
{
    /// <summary>
    /// A Date field as RFC 5322 reads it, obsolete forms included: any year of four or more digits,
    /// two-digit years (below 50 in the 2000s, else the 1900s), three-digit years (after 1900), zone
    /// names of the obsolete syntax, comments and folding anywhere.
    /// </summary>
    internal static class DateText
    {
        private static readonly string[] Months =
            { "jan", "feb", "mar", "apr", "may", "jun", "jul", "aug", "sep", "oct", "nov", "dec" };

        private static readonly Dictionary<string, int> Zones = new(StringComparer.OrdinalIgnoreCase)
        {
            ["UT"] = 0, ["GMT"] = 0, ["Z"] = 0, ["EST"] = -5, ["EDT"] = -4, ["CST"] = -6, ["CDT"] = -5,
            ["MST"] = -7, ["MDT"] = -6, ["PST"] = -8, ["PDT"] = -7,
        };

        public static bool TryParse(string text, out DateTimeOffset date) => Read(text, out date) == Reading.Date;

        // A date in the field's form whose day or clock is beyond its range (24:00:00, 31 Feb) is no date,
        // as Python's reader finds none there: no looser reading may make one of it.
        public static bool OutOfRange(string text) => Read(text, out _) == Reading.OutOfRange;

        // What makes a date that reads the obsolete form of RFC 5322 4.3 (null: none does).
        public static string Obsolete(string text)
        {
            if (Read(text, out _) != Reading.Date)
                return null;
            List<string> words = Words(text);
            int i = words.Count > 0 && char.IsLetter(words[0][0]) ? 1 : 0;
            if (i < words.Count && words[i] == ",")
                i++;
            if (words[i + 2].Length < 4)
                return $"a year of {words[i + 2].Length} digits";
            return words.Count > i + 4 && char.IsLetter(words[i + 4][0]) ? $"the zone named '{words[i + 4]}'" : null;
        }

        private enum Reading { NoDate, OutOfRange, Date }

        private static Reading Read(string text, out DateTimeOffset date)
        {
            date = default;
            List<string> words = Words(text);
            int i = 0;
            if (i < words.Count && words[i].Length >= 3 && char.IsLetter(words[i][0]))
                i++;  // the day of the week
            if (i < words.Count && words[i] == ",")
                i++;
            if (words.Count - i < 4 ||
                !int.TryParse(words[i], NumberStyles.None, HeaderText.InvariantNumbers, out int day))
                return Reading.NoDate;
            string month = HeaderText.LowerInvariant(words[i + 1]);
            int mon = Array.IndexOf(Months, month.Length >= 3 ? month[..3] : month) + 1;
            string y = words[i + 2];
            if (mon == 0 || y.Length < 2 ||
                !int.TryParse(y, NumberStyles.None, HeaderText.InvariantNumbers, out int year))
                return Reading.NoDate;
            year = y.Length == 2 ? (year < 50 ? 2000 + year : 1900 + year) : y.Length == 3 ? 1900 + year : year;
            string[] clock = words[i + 3].Split(':');
            if (clock.Length is < 2 or > 3 || !Number(clock[0], out int hour) || !Number(clock[1], out int minute))
                return Reading.NoDate;
            int second = 0;
            if (clock.Length == 3 && !Number(clock[2], out second))
                return Reading.NoDate;
            TimeSpan offset = TimeSpan.Zero;
            if (words.Count > i + 4 && !Zone(words[i + 4], out offset))
                return Reading.NoDate;
            if (year is < 1 or > 9999 || offset.Duration() > TimeSpan.FromHours(14))
                return Reading.NoDate;
            if (day < 1 || day > DateTime.DaysInMonth(year, mon) || hour > 23 || minute > 59 || second > 60)
                return Reading.OutOfRange;
            try
            {
                // A leap second reads as the second before it, as .NET has none.
                date = new DateTimeOffset(year, mon, day, hour, minute, Math.Min(second, 59), offset);
                return Reading.Date;
            }
            catch (ArgumentOutOfRangeException)
            {
                return Reading.NoDate;  // a moment before year 1 or after 9999 in UTC
            }
        }

        private static bool Number(string s, out int n) =>
            int.TryParse(s, NumberStyles.None, HeaderText.InvariantNumbers, out n) && s.Length is 1 or 2;

        private static bool Zone(string z, out TimeSpan offset)
        {
            offset = TimeSpan.Zero;
            if (z.Length == 5 && (z[0] == '+' || z[0] == '-') &&
                int.TryParse(z.AsSpan(1), NumberStyles.None, HeaderText.InvariantNumbers, out int hhmm) &&
                    hhmm % 100 < 60)
            {
                offset = new TimeSpan(hhmm / 100, hhmm % 100, 0);
                if (z[0] == '-')
                    offset = -offset;
                return true;
            }
            if (Zones.TryGetValue(z, out int hours))
            {
                offset = TimeSpan.FromHours(hours);
                return true;
            }
            // A military zone letter means nothing certain (RFC 5322 4.3): read as -0000.
            return z.Length == 1 && char.IsAsciiLetter(z[0]);
        }

        // The words of the text without comments and folds: numbers, names, the comma, the clock and the
        // zone (a sign within a word starts the zone: "07:55:27+0534").
        private static List<string> Words(string text)
        {
            var words = new List<string>();
            for (int i = 0; ;)
            {
                FieldTokens.Skip(text, ref i);
                if (i == text.Length)
                    return words;
                if (FieldTokens.Run(text, ref i, "(,") is not string run)
                {
                    words.Add(text[i++].ToString());
                    continue;
                }
                int start = 0;
                for (int sign = run.IndexOfAny(Signs, 1); sign > 0; sign = run.IndexOfAny(Signs, sign + 1))
                {
                    words.Add(run[start..sign]);
                    start = sign;
                }
                words.Add(run[start..]);
            }
        }

        private static readonly char[] Signs = { '+', '-' };
    }
}
