// The parts of a MAPI calendar item that are objects of their own (its time zones and recurrence)
// in the item's store: each part handed out is the item's, and what it holds when the item is
// written goes into the store, as MAPI keeps it (time zones as TZDEFINITION structures, the
// recurrence pattern as an appointment recurrence structure, its clipping dates and exception flag
// as their properties), what MAPI has no property for in a field of the model's own set.
using System;
using System.IO;
using System.Text;

namespace Orvane.Email.Mapi
{
    public partial class MapiCalendar
    {
        // (Properties, not fields: the sets they name are fields of the class's other file, which
        // may be made after these.)
        private static ContactField StartZoneField => ContactField.In(AppointmentSet, 0x825E, ContactField.Binary);
        private static ContactField EndZoneField => ContactField.In(AppointmentSet, 0x825F, ContactField.Binary);
        private static ContactField RecurField => ContactField.In(AppointmentSet, 0x8216, ContactField.Binary);
        private static ContactField RecurringField => ContactField.In(AppointmentSet, 0x8223, ContactField.Boolean);
        private static ContactField ClipStartField => ContactField.In(AppointmentSet, 0x8235, ContactField.Time);
        private static ContactField ClipEndField => ContactField.In(AppointmentSet, 0x8236, ContactField.Time);
        private static ContactField RecurZoneField => ContactField.In(AppointmentSet, 0x8260, ContactField.Binary);
        private static ContactField ExceptionField => ContactField.In(MeetingSet, 0x000A, ContactField.Boolean);
        private static ContactField ZoneStructField => ContactField.Own("Calendar.TimeZoneStruct", ContactField.Binary);
        // The pattern's end is an instant (an UNTIL in UTC), where MAPI's pattern holds a date and time of no zone.
        private static ContactField UtcEndField => ContactField.Own("Calendar.RecurrenceEndUtc", ContactField.Boolean);

        private static readonly Guid MeetingSet = new("6ed8da90-450b-101b-98da-00aa003f1305");

        private HeldPart<MapiCalendarTimeZone> _startZone, _endZone;
        private HeldPart<MapiCalendarEventRecurrence> _recurrence;

        public MapiCalendarTimeZone StartDateTimeZone
        {
            get => _startZone.Get(() => Zone(StartZoneField), ZoneForm);
            set => _startZone.Set(value);
        }

        public MapiCalendarTimeZone EndDateTimeZone
        {
            get => _endZone.Get(() => Zone(EndZoneField), ZoneForm);
            set => _endZone.Set(value);
        }

        public MapiCalendarEventRecurrence Recurrence
        {
            get => _recurrence.Get(ReadRecurrence, RecurrenceForm);
            set => _recurrence.Set(value);
        }

        private MapiCalendarTimeZone Zone(ContactField f)
            => Properties.Bytes(f) is byte[] b ? MapiTimeZones.Read(b) : null;

        private static byte[] ZoneForm(MapiCalendarTimeZone z) => z == null ? null : MapiTimeZones.Write(z);

        private void Put(ContactField f, object value) => f.Write(Properties, value);

        // The parts handed out or given that changed, as they are now.
        private void StoreParts()
        {
            if (_startZone.Changed(ZoneForm))
                Put(StartZoneField, ZoneForm(_startZone.Value));
            if (_endZone.Changed(ZoneForm))
                Put(EndZoneField, ZoneForm(_endZone.Value));
            if (_recurrence.Changed(RecurrenceForm))
            {
                MapiCalendarEventRecurrence r = _recurrence.Value;
                MapiCalendarRecurrencePattern p = r?.RecurrencePattern;
                Put(RecurField, p == null ? null : AppointmentRecur(p));
                Put(RecurringField, r == null ? null : true);
                Put(ClipStartField, r == null || r.ClipStart == DateTime.MinValue ? null : r.ClipStart);
                Put(ClipEndField, r == null || r.ClipEnd == DateTime.MinValue ? null : r.ClipEnd);
                Put(ExceptionField, r?.IsException == true ? true : null);
                Put(RecurZoneField, ZoneForm(r?.AppointmentTimeZoneDefinitionRecur));
                Put(ZoneStructField, ZoneForm(r?.TimeZoneStruct));
                Put(UtcEndField, RecurrenceBlob.UtcEnd(p) ? true : null);
            }
        }

        // What the store is given of a recurrence, as one text of bytes: the pattern (with the times of
        // day its instances take), the clipping dates, the exception flag and the zones.
        private byte[] RecurrenceForm(MapiCalendarEventRecurrence r)
        {
            if (r == null)
                return null;
            var data = new MemoryStream();
            var w = new BinaryWriter(data);
            foreach (byte[] part in new[] { r.RecurrencePattern == null ? null : AppointmentRecur(r.RecurrencePattern),
                                            ZoneForm(r.AppointmentTimeZoneDefinitionRecur),
                                            ZoneForm(r.TimeZoneStruct) })
            {
                w.Write(part?.Length ?? -1);
                w.Write(part ?? Array.Empty<byte>());
            }
            w.Write(r.ClipStart.Ticks);
            w.Write(r.ClipEnd.Ticks);
            w.Write(r.IsException);
            w.Write(RecurrenceBlob.UtcEnd(r.RecurrencePattern));
            return data.ToArray();
        }

        private MapiCalendarEventRecurrence ReadRecurrence()
        {
            if (!Properties.Flag(RecurringField))
                return null;
            MapiCalendarRecurrencePattern p = Properties.Bytes(RecurField) is byte[] b
                ? RecurrenceBlob.WithUtcEnd(RecurrenceBlob.Read(b), Properties.Flag(UtcEndField)) : null;
            // The dates of its instances are in the frame of the start, which its bytes do not say: UTC for a start
            // in UTC.
            if (p != null && StartDate.Kind == DateTimeKind.Utc)
                foreach (var dates in new[] { p.DeletedInstanceDates, p.ModifiedInstanceDates })
                    for (int i = 0; i < dates.Count; i++)
                        dates[i] = DateTime.SpecifyKind(dates[i], DateTimeKind.Utc);
            return new MapiCalendarEventRecurrence
            {
                RecurrencePattern = p,
                ClipStart = Properties.Date(ClipStartField) is DateTime s && s != default ? s : DateTime.MinValue,
                ClipEnd = Properties.Date(ClipEndField) is DateTime e && e != default ? e : DateTime.MinValue,
                IsException = Properties.Flag(ExceptionField),
                AppointmentTimeZoneDefinitionRecur = Zone(RecurZoneField),
                TimeZoneStruct = Zone(ZoneStructField),
            };
        }

        // An instance's date as the pattern's bytes hold it, a date and time of no zone: an instant given for a series
        // in a zone is its clock time there (a date at midnight names a day, whatever its kind).
        private DateTime InStartFrame(DateTime d) =>
            d.Kind == DateTimeKind.Utc && d.TimeOfDay != TimeSpan.Zero && Zone(StartDateTimeZone) is string id
                ? NodaTime.Instant.FromDateTimeUtc(d).InZone(Calendar.Recurrences.IcalRules.Zone(id))
                    .LocalDateTime.ToDateTimeUnspecified()
                : d;

        // The recurrence pattern as MAPI keeps an appointment's: the pattern, then the times of day the
        // instances start and end, and no exceptions (a pattern that holds any is refused).
        private byte[] AppointmentRecur(MapiCalendarRecurrencePattern p)
        {
            var data = new MemoryStream();
            data.Write(RecurrenceBlob.Write(p, true, InStartFrame));
            var w = new BinaryWriter(data);
            w.Write(0x3006u);  // the reader and writer versions of the appointment's part
            w.Write(0x3009u);
            w.Write((uint)(StartDate - StartDate.Date).TotalMinutes);
            w.Write((uint)(EndDate - StartDate.Date).TotalMinutes);
            w.Write((ushort)0);  // exceptions
            w.Write(0u);  // the two reserved blocks, empty
            w.Write(0u);
            return data.ToArray();
        }
    }

    /// <summary>A time zone as a TZDEFINITION structure: its key name and its
    /// rules, each a TZRULE with the biases and the standard and daylight transitions.</summary>
    internal static class MapiTimeZones
    {
        private const byte Major = 2, Minor = 1;
        private const ushort ValidKeyName = 0x0002, RuleSize = 0x003E;

        public static byte[] Write(MapiCalendarTimeZone zone)
        {
            var data = new MemoryStream();
            var w = new BinaryWriter(data);
            string key = zone.KeyName ?? "";
            w.Write(Major);
            w.Write(Minor);
            w.Write((ushort)(6 + 2 * key.Length));
            w.Write(zone.KeyName == null ? (ushort)0 : ValidKeyName);
            w.Write((ushort)key.Length);
            w.Write(Encoding.Unicode.GetBytes(key));
            var rules = zone.TimeZoneRules ?? new MapiCalendarTimeZoneInfoCollection();
            w.Write((ushort)rules.Count);
            foreach (MapiCalendarTimeZoneInfo rule in rules)
            {
                w.Write(Major);
                w.Write(Minor);
                w.Write(RuleSize);
                w.Write((ushort)rule.TimeZoneFlags);
                w.Write(rule.Year);
                w.Write(new byte[14]);
                w.Write(rule.Bias);
                w.Write(rule.StandardBias);
                w.Write(rule.DaylightBias);
                Time(w, rule.StandardDate);
                Time(w, rule.DaylightDate);
            }
            return data.ToArray();
        }

        public static MapiCalendarTimeZone Read(byte[] blob)
        {
            try
            {
                var r = new BinaryReader(new MemoryStream(blob, false));
                if (r.ReadByte() != Major)
                    throw new InvalidDataException("a time zone definition of an unknown version");
                r.ReadByte();
                long end = r.BaseStream.Position + 2 + r.ReadUInt16();
                bool named = (r.ReadUInt16() & ValidKeyName) != 0;
                string key = Encoding.Unicode.GetString(r.ReadBytes(2 * r.ReadUInt16()));
                ushort count = r.ReadUInt16();
                if (r.BaseStream.Position != end)
                    throw new InvalidDataException("a time zone definition whose header is not as long as it says");
                var rules = new MapiCalendarTimeZoneInfoCollection();
                for (int i = 0; i < count; i++)
                {
                    r.ReadBytes(4);
                    var rule = new MapiCalendarTimeZoneInfo
                    {
                        TimeZoneFlags = (MapiCalendarTimeZoneFlags)r.ReadUInt16(), Year = r.ReadUInt16()
                    };
                    r.ReadBytes(14);
                    (rule.Bias, rule.StandardBias, rule.DaylightBias) = (r.ReadInt32(), r.ReadInt32(), r.ReadInt32());
                    (rule.StandardDate, rule.DaylightDate) = (Time(r), Time(r));
                    rules.Add(rule);
                }
                return new MapiCalendarTimeZone
                {
                    KeyName = named ? key : null, TimeZoneRules = count == 0 ? null : rules
                };
            }
            catch (EndOfStreamException x)
            {
                throw new InvalidDataException("a time zone definition ends inside its rules", x);
            }
        }

        // A transition as a SYSTEMTIME: the day of the week is the rule's (none: Sunday), its day the
        // week of the month.
        private static void Time(BinaryWriter w, MapiCalendarTimeZoneRule t)
        {
            t ??= new MapiCalendarTimeZoneRule();
            foreach (ushort v in new[] { t.Year, t.Month, (ushort)0, (ushort)t.Position, t.Hour, t.Minute, t.Seconds,
                t.Milliseconds })
                w.Write(v);
        }

        private static MapiCalendarTimeZoneRule Time(BinaryReader r)
        {
            var t = new MapiCalendarTimeZoneRule { Year = r.ReadUInt16(), Month = r.ReadUInt16() };
            r.ReadUInt16();
            t.Position = (Calendar.Recurrences.DayPosition)r.ReadUInt16();
            (t.Hour, t.Minute, t.Seconds, t.Milliseconds) =
                (r.ReadUInt16(), r.ReadUInt16(), r.ReadUInt16(), r.ReadUInt16());
            return t;
        }
    }
}
