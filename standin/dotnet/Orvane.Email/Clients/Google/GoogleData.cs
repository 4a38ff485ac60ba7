using System;
using System.Collections.Generic;

namespace Orvane.Email.Clients.Google
{
    /// <summary>What every Google object carries: its kind, which the object's class fixes, its entity
    /// tag (a new one for each version the service keeps) and its identifier.</summary>
    public class BaseDataObject
    {
        protected BaseDataObject() { }

        public virtual string Kind => null;
        public string ETag { get; set; }
        public string Id { get; set; }
    }

    public class Calendar : BaseDataObject
    {
        public static string CalendarKind => "calendar#calendar";

        public Calendar() { }
        public Calendar(string summary) : this() { Summary = summary; }
        public Calendar(string id, string summary) : this() { Id = id; Summary = summary; }

        public Calendar(string summary, string description, string location, string timeZone) : this()
        {
            Summary = summary;
            Description = description;
            Location = location;
            TimeZone = timeZone;
        }

        public Calendar(string id, string summary, string description, string location, string timeZone)
            : this(summary, description, location, timeZone) { Id = id; }

        public Calendar(string id, string eTag, string summary, string description, string location, string timeZone)
            : this(id, summary, description, location, timeZone) { ETag = eTag; }

        public override string Kind => CalendarKind;

        public string Summary { get; set; }
        public string Description { get; set; }
        public string Location { get; set; }
        public string TimeZone { get; set; }
        public ConferenceProperties ConferenceProperties { get; internal set; } = new ConferenceProperties();

        public override string ToString() => Summary ?? Id ?? Kind;
    }

    /// <summary>A calendar as it stands in the user's calendar list: the user's own view of it.</summary>
    public class ExtendedCalendar : Calendar
    {
        public static string ExtendedCalendarKind => "calendar#calendarListEntry";
        public static string ListKind => "calendar#calendarList";

        public ExtendedCalendar() { }
        public ExtendedCalendar(string summary) : this() { Summary = summary; }
        public ExtendedCalendar(string id, string summary) : this() { Id = id; Summary = summary; }

        public ExtendedCalendar(string summary, string description, string location, string timeZone) : this()
        {
            Summary = summary;
            Description = description;
            Location = location;
            TimeZone = timeZone;
        }

        public ExtendedCalendar(string id, string summary, string description, string location, string timeZone)
            : this(summary, description, location, timeZone) { Id = id; }

        public override string Kind => ExtendedCalendarKind;

        public string SummaryOverride { get; set; }
        public string ColorId { get; set; }
        public string BackgroundColor { get; set; }
        public string ForegroundColor { get; set; }
        public bool Hidden { get; set; }
        public bool Selected { get; set; }
        public AccessRole AccessRole { get; internal set; }
        public bool Primary { get; set; }
    }

    public class ConferenceProperties
    {
        public AllowedConferenceSolutionTypes AllowedConferenceSolutions { get; set; }
    }

    public class Colors
    {
        public Colors() { }

        public Colors(string background, string foreground)
        {
            Background = background;
            Foreground = foreground;
        }

        public string Background { get; set; }
        public string Foreground { get; set; }
    }

    public class ColorsInfo
    {
        public static string KIND => "calendar#colors";

        public DateTime Updated { get; set; }

        // The palette by colour id: calendars and events pick a pair from it.
        internal Dictionary<string, Colors> Calendar { get; } = new();
    }

    public class Reminders
    {
        public bool UseDefault { get; set; }
    }

    public class Gadget
    {
        public string Type { get; set; }
        public string Title { get; set; }
        public string Link { get; set; }
        public string IconLink { get; set; }
        public int Width { get; set; }
        public int Height { get; set; }
        public string Display { get; set; }
    }

    public class AccessControlRule : BaseDataObject
    {
        public static string AccessControlRuleKind => "calendar#aclRule";

        public AccessControlRule() { }

        public override string Kind => AccessControlRuleKind;

        public AccessControlRule(AclScope scope, AccessRole role) : this()
        {
            Scope = scope;
            Role = role;
        }

        public AccessControlRule(string id, AclScope scope, AccessRole role) : this(scope, role) { Id = id; }

        public AccessControlRule(string id, string eTag, AclScope scope, AccessRole role) : this(id, scope, role)
        {
            ETag = eTag;
        }

        public AclScope Scope { get; set; }
        public AccessRole Role { get; set; }

        public override string ToString() => $"{Scope}: {Role}";
    }

    public class AclScope
    {
        public AclScope() { }

        public AclScope(AclScopeType type, string value)
        {
            Type = type;
            Value = value;
        }

        public AclScopeType Type { get; set; }
        public string Value { get; set; }

        // The rule id the service gives a scope: "user:ann@example.com", or "default" for everybody.
        internal string RuleId =>
            Type == AclScopeType.Default ? "default" : Type.ToString().ToLowerInvariant() + ":" + Value;

        public override string ToString() => RuleId;
    }

    public class ErrorDetails
    {
        public ErrorDetails() { }

        public ErrorDetails(string domain, string reason)
        {
            Domain = domain;
            Reason = reason;
        }

        public string Domain { get; set; }
        public string Reason { get; set; }

        public override string ToString() => $"{Domain}: {Reason}";
    }

    public class Range
    {
        public Range() { }

        public Range(DateTime start, DateTime end)
        {
            Start = start;
            End = end;
        }

        public DateTime Start { get; set; }
        public DateTime End { get; set; }

        public override string ToString() => $"{Start:u} - {End:u}";
    }

    public class FreebusyCalendarInfo
    {
        public FreebusyCalendarInfo() { }

        public FreebusyCalendarInfo(string calendarId, IEnumerable<ErrorDetails> errors)
            : this(calendarId, errors, null) { }

        public FreebusyCalendarInfo(string calendarId, IEnumerable<Range> busy) : this(calendarId, null, busy) { }

        public FreebusyCalendarInfo(string calendarId, IEnumerable<ErrorDetails> errors, IEnumerable<Range> busy)
        {
            CalendarId = calendarId;
            if (errors != null) Errors.AddRange(errors);
            if (busy != null) Busy.AddRange(busy);
        }

        public string CalendarId { get; set; }
        public List<ErrorDetails> Errors { get; } = new();
        public List<Range> Busy { get; } = new();
    }

    public class FreebusyGroupInfo
    {
        public FreebusyGroupInfo() { }

        public FreebusyGroupInfo(string groupId, IEnumerable<ErrorDetails> errors) : this(groupId, errors, null) { }

        public FreebusyGroupInfo(string groupId, IEnumerable<string> calendars) : this(groupId, null, calendars) { }

        public FreebusyGroupInfo(string groupId, IEnumerable<ErrorDetails> errors, IEnumerable<string> calendars)
        {
            GroupId = groupId;
            if (errors != null) Errors.AddRange(errors);
            if (calendars != null) Calendars.AddRange(calendars);
        }

        public string GroupId { get; set; }
        public List<ErrorDetails> Errors { get; } = new();
        public List<string> Calendars { get; } = new();
    }

    public class FreebusyQuery
    {
        public FreebusyQuery() { }

        public FreebusyQuery(DateTime timeMin, DateTime timeMax, IEnumerable<string> items)
            : this(timeMin, timeMax, null, null, null, items) { }

        public FreebusyQuery(DateTime timeMin, DateTime timeMax, string timeZone, IEnumerable<string> items)
            : this(timeMin, timeMax, timeZone, null, null, items) { }

        public FreebusyQuery(DateTime timeMin, DateTime timeMax, string timeZone, int? groupExpansionMax,
                             int? calendarExpansionMax, IEnumerable<string> items)
        {
            TimeMin = timeMin;
            TimeMax = timeMax;
            TimeZone = timeZone;
            GroupExpansionMax = groupExpansionMax;
            CalendarExpansionMax = calendarExpansionMax;
            if (items != null) Items.AddRange(items);
        }

        public FreebusyQuery(DateTime timeMin, DateTime timeMax, string[] items)
            : this(timeMin, timeMax, null, null, null, (IEnumerable<string>)items) { }

        public FreebusyQuery(DateTime timeMin, DateTime timeMax, string timeZone, string[] items)
            : this(timeMin, timeMax, timeZone, null, null, (IEnumerable<string>)items) { }

        public FreebusyQuery(DateTime timeMin, DateTime timeMax, string timeZone, int? groupExpansionMax,
                             int? calendarExpansionMax, string[] items)
            : this(timeMin, timeMax, timeZone, groupExpansionMax, calendarExpansionMax, (IEnumerable<string>)items) { }

        public DateTime TimeMin { get; set; }
        public DateTime TimeMax { get; set; }
        public string TimeZone { get; set; }
        public int? GroupExpansionMax { get; set; }
        public int? CalendarExpansionMax { get; set; }
        public List<string> Items { get; } = new();
    }

    public class FreebusyResponse
    {
        public static string KIND => "calendar#freeBusy";

        public FreebusyResponse() { }

        public FreebusyResponse(DateTime timeMin, DateTime timeMax)
        {
            TimeMin = timeMin;
            TimeMax = timeMax;
        }

        public DateTime TimeMin { get; set; }
        public DateTime TimeMax { get; set; }

        // The answer per calendar and per group, as the service fills it; no bound member reads them.
        public Dictionary<string, FreebusyCalendarInfo> Calendars { get; } = new();
        public Dictionary<string, FreebusyGroupInfo> Groups { get; } = new();
    }

    /// <summary>One contact group of an account; the service makes them. A group is the same group
    /// wherever it comes from when its id is the same; groups sort by title.</summary>
    public class GoogleContactGroup : IComparable, IComparable<GoogleContactGroup>, IEquatable<GoogleContactGroup>
    {
        internal GoogleContactGroup(string id, string title, string content, DateTime updated)
        {
            Id = id;
            Title = title;
            Content = content;
            Updated = updated;
        }

        public string Id { get; }
        public DateTime Updated { get; }
        public string Title { get; }
        public string Content { get; }

        public int CompareTo(GoogleContactGroup other) => other == null ? 1
            : string.CompareOrdinal(Title, other.Title) is int c && c != 0 ? c : string.CompareOrdinal(Id, other.Id);

        public int CompareTo(object obj) =>
            obj == null || obj is GoogleContactGroup ? CompareTo((GoogleContactGroup)obj)
            : throw new ArgumentException("a contact group compares with contact groups only", nameof(obj));

        public bool Equals(GoogleContactGroup other) => other != null && Id == other.Id;
        public override bool Equals(object obj) => Equals(obj as GoogleContactGroup);
        public override int GetHashCode() => Id?.GetHashCode() ?? 0;

        public override string ToString() => Title;
    }

    public class ContactGroupCollection : List<GoogleContactGroup>
    {
    }
}
