// Appointments to and from iCalendar text: the one converter each way over Ical.Net's events. Its writing is
// in IcsWriting.cs, its reading in IcsReading.cs, what a loaded event keeps of its text in IcsKept.cs, the
// deleted instances of a series (its EXDATE lines) in IcsDeletions.cs; a calendar's text is decoded as its
// stream is read in IcsDecoding.cs, whose bytes from a stream that cannot seek are held in IcsBlocks.cs.
// The instances a series' calendar changes, as a MAPI item keeps them, are in IcsInstances.cs, and what a
// text that is no calendar holds, told in the library's words, in IcsNoCalendar.cs; the long text values of an
// event Ical.Net reads, which it is given short values for, in IcsLongTexts.cs.

namespace Orvane.Email.Calendar
{
    /// <summary>What an ICS writer takes from its options; both ICS option classes have it.</summary>
    internal interface IIcsOptions
    {
        AppointmentAction Action { get; }
        string ProductId { get; }
        // Whether ProductId was set, rather than left as made.
        bool ProductNamed { get; }
        int SequenceId { get; }
        AppointmentMethodType MethodType { get; }
        // Whether MethodType was set (NONE included), rather than left as made.
        bool MethodNamed { get; }
        string StartTimeZone { get; }
        string EndTimeZone { get; }
        bool CreateNew { get; }
    }

    internal static partial class IcsConverter
    {
        public const string ProductId = "-//Orvane//Orvane.Email Calendar//EN";
        private const string Mailto = "mailto:";

        // The vendor extension properties that the appointment keeps.
        private const string BusyStatus = "X-MICROSOFT-CDO-BUSYSTATUS",
            IntendedStatus = "X-MICROSOFT-CDO-INTENDEDSTATUS",
            Importance = "X-MICROSOFT-CDO-IMPORTANCE", AltDesc = "X-ALT-DESC";

        private static readonly string[] BusyNames = { "FREE", "TENTATIVE", "BUSY", "OOF", "WORKINGELSEWHERE" };
    }
}
