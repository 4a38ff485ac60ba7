// iCalendar text read by Ical.Net itself, apart from the stand-in's own converter, so that tests can
// check what a written calendar says to another reader.
using System;
using System.Linq;
using System.Runtime.InteropServices;
using System.Text;
using System.Text.Json;
using Ical.Net.DataTypes;
using Orvane.Lumvic.Interop;

namespace Orvane.TestProbes
{
    public static unsafe class CalendarProbes
    {
        /// <summary>The events of the text as JSON (a new str); null with the error reported when
        /// Ical.Net cannot read it.</summary>
        [UnmanagedCallersOnly]
        public static IntPtr ReadIcs(byte* data, int length)
        {
            try
            {
                var calendar = Ical.Net.Calendar.Load(Encoding.UTF8.GetString(data, length));
                static object Date(CalDateTime d) => d == null ? null : new
                {
                    value = d.Value.ToString("yyyy-MM-ddTHH:mm:ss"), tzid = d.TzId, utc = d.IsUtc, has_time = d.HasTime,
                };
                var events = calendar.Events.Select(e => new
                {
                    uid = e.Uid, summary = e.Summary, location = e.Location, description = e.Description,
                    start = Date(e.DtStart), end = Date(e.DtEnd), sequence = e.Sequence, status = e.Status,
                    organizer = e.Organizer?.Value?.OriginalString, organizer_name = e.Organizer?.CommonName,
                    attendees = e.Attendees.Select(a => new
                    {
                        value = a.Value?.OriginalString, name = a.CommonName, role = a.Role,
                        status = a.ParticipationStatus,
                    }).ToArray(),
                    rrule = e.RecurrenceRule?.ToString(),
                    alarms = e.Alarms.Select(a => new
                    {
                        action = a.Action, description = a.Description,
                        trigger = a.Trigger?.Duration?.ToString(), at = Date(a.Trigger?.DateTime),
                        related = a.Trigger?.Related,
                    }).ToArray(),
                });
                return PyApi.NewStrOrNone(JsonSerializer.Serialize(new { method = calendar.Method, events }));
            }
            catch (Exception e)
            {
                PyApi.Report(e);
                return IntPtr.Zero;
            }
        }
    }
}
