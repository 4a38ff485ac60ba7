// The long text values of an event that Ical.Net reads: Ical.Net is given a short value in the place of each,
// its line's name and parameters as they are, and the appointment the value where it stands in the text, read as
// the direct reading reads it (IcsDirect), so that Ical.Net's copies of a long description are not made.
using System.Collections.Generic;

namespace Orvane.Email.Calendar
{
    internal static partial class IcsConverter
    {
        // Shorter values are given to Ical.Net as they are.
        private const int LongText = 1 << 16;

        /// <summary>The event's long text lines of the fields the appointment reads from Ical.Net's text (its
        /// summary, description, location and HTML description), each the one line of its name in the event and
        /// of a value read here as Ical.Net reads it (a comma or semicolon of its own as itself); null for
        /// none.</summary>
        internal static Dictionary<string, IcsLine> LongTexts(IcsComponent raw)
        {
            Dictionary<string, IcsLine> found = null;
            var twice = new HashSet<string>();
            foreach (var line in raw.Lines)
                if (line.Name is "SUMMARY" or "DESCRIPTION" or "LOCATION" or AltDesc)
                {
                    if (found?.Remove(line.Name) == true || !twice.Add(line.Name))
                        continue;  // which of two a field is read from is Ical.Net's to say
                    if (line.Length > LongText && IcsDirect.PlainText(line, true))
                        (found ??= new())[line.Name] = line;
                }
            return found?.Count > 0 ? found : null;
        }

        /// <summary>The text of the line that stands at that place in the text in Ical.Net's, if it is one of the
        /// long ones: its head with a short value.</summary>
        internal static string ShortText(Dictionary<string, IcsLine> longs, int at)
        {
            foreach (var line in longs.Values)
                if (line.Start == at)
                    return line.Head + ":x";
            return null;
        }

        // The appointment's fields of the long lines: a description that is most of the text it stands in is made
        // when first asked for, as the direct reading makes it.
        private static void Place(Appointment a, Dictionary<string, IcsLine> longs)
        {
            foreach (var (name, line) in longs)
                switch (name)
                {
                    case "SUMMARY":
                        a.Summary = IcsDirect.Unescape(line);
                        break;
                    case "LOCATION":
                        a.Location = IcsDirect.Unescape(line);
                        break;
                    case AltDesc:
                        a.HtmlDescription = IcsDirect.Unescape(line);
                        break;
                    case "DESCRIPTION" when 2L * line.Length > line.Held:
                        a.Description = null;
                        a.DescriptionRead = new IcsDirect.ReadText(line);
                        break;
                    case "DESCRIPTION":
                        a.Description = IcsDirect.Unescape(line);
                        break;
                }
        }
    }
}
