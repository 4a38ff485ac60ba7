// A recurrence pattern in the binary form MAPI items keep it in (the recurrence pattern structure
// of a task's recurrence property): its frequency, kind, period, days, end and the dates of
// instances deleted or moved.
using System;
using System.Collections.Generic;
using System.IO;
using System.Linq;

namespace Orvane.Email.Mapi
{
    internal static class RecurrenceBlob
    {
        private const ushort Version = 0x3004;

        // Dates are minutes since 1601; no date (DateTime.MinValue) is none.
        private static readonly DateTime Epoch = new DateTime(1601, 1, 1);

        // Without `instances`, the pattern without its deleted and modified instances: the rule it says; `frame`
        // gives the date of an instance as the bytes hold it.
        public static byte[] Write(MapiCalendarRecurrencePattern p, bool instances = true,
                                   Func<DateTime, DateTime> frame = null)
        {
            Writable(p);
            var data = new MemoryStream();
            var w = new BinaryWriter(data);
            w.Write(Version);
            w.Write(Version);
            w.Write((ushort)p.Frequency);
            w.Write((ushort)p.PatternType);
            w.Write((ushort)p.CalendarType);
            // The first date-time the pattern counts from: of a yearly pattern the first of its month (in
            // 1601), none (the start's) for the others and for a yearly one whose month is its start's.
            var month = p as MapiCalendarYearlyAndMonthlyRecurrencePattern;
            w.Write(month?.Month > 0 && p.Frequency == MapiCalendarRecurrenceFrequency.Yearly
                ? Minutes(new DateTime(Epoch.Year, month.Month, 1)) : 0u);
            w.Write(p.Period);
            w.Write(p.SlidingFlag ? 1u : 0u);
            // What the kind of pattern names besides: the days of a week, the day of a month, or the
            // days and their place in the month.
            switch (p.PatternType)
            {
                case MapiCalendarRecurrencePatternType.Day:
                    break;
                case MapiCalendarRecurrencePatternType.Week:
                    w.Write((uint)((p as MapiCalendarWeeklyRecurrencePattern)?.DayOfWeek
                        ?? (p as MapiCalendarDailyRecurrencePattern)?.DayOfWeek ?? 0));
                    break;
                case var nth when Nth(nth):
                    w.Write((uint)(month?.DayOfWeek ?? 0));
                    w.Write((uint)(month?.Position ?? 0));
                    break;
                default:
                    w.Write(month?.Day ?? 0u);
                    break;
            }
            w.Write((uint)p.EndType);
            w.Write(p.OccurrenceCount);
            w.Write(0u);  // the first day of the week: Sunday
            foreach (var dates in new[] { p.DeletedInstanceDates, p.ModifiedInstanceDates })
                Dates(w, !instances ? Array.Empty<DateTime>() : frame == null ? dates : dates.Select(frame).ToList());
            w.Write(Minutes(p.StartDate));
            w.Write(Minutes(p.EndDate));
            return data.ToArray();
        }

        public static MapiCalendarRecurrencePattern Read(byte[] blob)
        {
            try
            {
                var r = new BinaryReader(new MemoryStream(blob, false));
                if (r.ReadUInt16() != Version || r.ReadUInt16() != Version)
                    throw new InvalidDataException("a recurrence pattern of an unknown version");
                var frequency = (MapiCalendarRecurrenceFrequency)r.ReadUInt16();
                var type = (MapiCalendarRecurrencePatternType)r.ReadUInt16();
                var calendar = (MapiCalendarRecurrenceCalendarType)r.ReadUInt16();
                uint first = r.ReadUInt32();
                uint period = r.ReadUInt32();
                bool sliding = r.ReadUInt32() != 0;
                MapiCalendarRecurrencePattern p;
                switch (type)
                {
                    case MapiCalendarRecurrencePatternType.Day:
                        p = new MapiCalendarDailyRecurrencePattern();
                        break;
                    case MapiCalendarRecurrencePatternType.Week:
                        p = new MapiCalendarWeeklyRecurrencePattern
                        {
                            DayOfWeek = (MapiCalendarDayOfWeek)r.ReadUInt32()
                        };
                        break;
                    case var nth when Nth(nth):
                        p = new MapiCalendarMonthlyNthRecurrencePattern
                        {
                            DayOfWeek = (MapiCalendarDayOfWeek)r.ReadUInt32(),
                            Position = (Calendar.Recurrences.DayPosition)r.ReadUInt32(),
                        };
                        break;
                    default:
                        p = new MapiCalendarMonthlyRecurrencePattern { Day = r.ReadUInt32() };
                        break;
                }
                (p.Frequency, p.PatternType, p.CalendarType, p.SlidingFlag) = (frequency, type, calendar, sliding);
                if (frequency == MapiCalendarRecurrenceFrequency.Yearly && first != 0
                    && p is MapiCalendarYearlyAndMonthlyRecurrencePattern yearly)
                    yearly.Month = Date(first).Month;
                p.EndType = (MapiCalendarRecurrenceEndType)r.ReadUInt32();
                p.Read(period, r.ReadUInt32());
                r.ReadUInt32();
                p.DeletedInstanceDates = Dates(r);
                p.ModifiedInstanceDates = Dates(r);
                p.StartDate = Date(r.ReadUInt32());
                p.EndDate = Date(r.ReadUInt32());
                return p;
            }
            catch (EndOfStreamException x)
            {
                throw new InvalidDataException("a recurrence pattern ends before its end date", x);
            }
        }

        // The exceptions of a series (what an instance changes) are written nowhere by the model: a
        // pattern that holds any is refused rather than written without them.
        internal static void Writable(MapiCalendarRecurrencePattern p)
        {
            // Those made of the instances its item's text changes are written by that text.
            if (p.Carried != null && p.Exceptions.Count > 0)
            {
                var said = p.Exceptions.Select(MapiCalendarRecurrencePattern.Said).ToList();
                if (said.SequenceEqual(p.Carried))
                    return;
                var other = p.Exceptions.FirstOrDefault(
                    x => !p.Carried.Contains(MapiCalendarRecurrencePattern.Said(x)));
                string instance = other != null ? $"the one of the instance of {other.OriginalStartDate:s}"
                    : "one of them removed";
                throw new NotSupportedException(
                    $"the recurrence pattern's exceptions are other than those its item's calendar text holds "
                    + $"({instance}), and the model writes an instance's changes only as that text holds them: "
                    + "change the instance in the appointment's calendar, or remove them all to save the series "
                    + "without its changed instances");
            }
            if (p.Exceptions.Count > 0)
                throw new NotSupportedException(
                    $"the recurrence pattern holds {p.Exceptions.Count} exception(s), which the model does not write: "
                    + "remove them to save it");
        }

        private static bool Nth(MapiCalendarRecurrencePatternType type) =>
            type is MapiCalendarRecurrencePatternType.MonthNth or MapiCalendarRecurrencePatternType.HjMonthNth;

        private static void Dates(BinaryWriter w, IList<DateTime> dates)
        {
            w.Write((uint)dates.Count);
            foreach (DateTime d in dates)
                w.Write(Minutes(d));
        }

        private static List<DateTime> Dates(BinaryReader r)
        {
            uint count = r.ReadUInt32();
            if (count > (r.BaseStream.Length - r.BaseStream.Position) / 4)
                throw new InvalidDataException("a recurrence pattern names more instances than it holds");
            var dates = new List<DateTime>((int)count);
            for (uint i = 0; i < count; i++)
                dates.Add(Date(r.ReadUInt32()));
            return dates;
        }

        /// <summary>Whether the pattern ends at an instant (an UNTIL in UTC): its bytes hold a date and time of
        /// no zone, so the item keeps this beside them.</summary>
        public static bool UtcEnd(MapiCalendarRecurrencePattern p) =>
            p != null && p.EndDate != DateTime.MinValue && p.EndDate.Kind == DateTimeKind.Utc;

        /// <summary>The pattern read, its end in UTC when the item says it was.</summary>
        public static MapiCalendarRecurrencePattern WithUtcEnd(MapiCalendarRecurrencePattern p, bool utc)
        {
            if (utc && p.EndDate != DateTime.MinValue)
                p.EndDate = DateTime.SpecifyKind(p.EndDate, DateTimeKind.Utc);
            return p;
        }

        private static uint Minutes(DateTime d) =>
            d == DateTime.MinValue ? 0u : (uint)Math.Clamp((long)(d - Epoch).TotalMinutes, 1, uint.MaxValue);

        private static DateTime Date(uint minutes) => minutes == 0 ? DateTime.MinValue : Epoch.AddMinutes(minutes);
    }
}
