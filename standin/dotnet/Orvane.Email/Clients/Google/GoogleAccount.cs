using System;
using System.Collections.Generic;
using System.Linq;
using System.Reflection;
using Orvane.Email.Calendar;
using Orvane.Email.Calendar.Recurrences;
using Orvane.Email.Mapi;
using Orvane.Email.PersonalInfo;

namespace Orvane.Email.Clients.Google
{
    /// <summary>
    /// The in-memory service of one user, shared by every client of that user in the process: the
    /// calendar list (the primary calendar, whose id is the user's address, and the calendars made
    /// since), each calendar's appointments and access-control rules, the settings, the colour
    /// palette, the contacts with their photos, and the contact groups. A calendar's rules share it
    /// with other users. The service hands out and takes in copies, as a remote one does: what a
    /// caller changes on an object reaches the service only through an update.
    /// </summary>
    public sealed class GoogleAccount
    {
        private static readonly Dictionary<string, GoogleAccount> Accounts = new(StringComparer.OrdinalIgnoreCase);
        // One lock for every account: a calendar shared by one user is read and written by others.
        private static readonly object Store = new();
        private static readonly DateTime PaletteUpdated = new(2026, 1, 5, 8, 0, 0, DateTimeKind.Utc);

        private readonly string _user;
        private readonly List<Entry> _calendars = new();
        private readonly Dictionary<string, Contact> _contacts = new(StringComparer.Ordinal);
        private readonly Dictionary<string, ContactPhoto> _photos = new(StringComparer.Ordinal);
        private readonly Dictionary<string, string> _settings;
        private readonly List<GoogleContactGroup> _groups = new();
        private int _serial;

        private sealed class Entry
        {
            public GoogleAccount Owner;
            public ExtendedCalendar Calendar;
            public readonly List<Appointment> Appointments = new();
            public readonly List<AccessControlRule> Rules = new();
        }

        private GoogleAccount(string user)
        {
            _user = user;
            var primary = new ExtendedCalendar(user, user) { TimeZone = "UTC", Primary = true, Selected = true };
            Add(primary, AccessRole.Owner);
            _settings = new Dictionary<string, string>(StringComparer.Ordinal)
            {
                ["timezone"] = "UTC", ["locale"] = "en", ["weekStart"] = "1", ["format24HourTime"] = "true",
                ["dateFieldOrder"] = "DMY", ["defaultEventLength"] = "60", ["hideWeekends"] = "false",
            };
            // The groups every account has; every contact belongs to the first.
            _groups.Add(new GoogleContactGroup($"groups/{user}/contacts", "My Contacts", "Every contact of the account",
                PaletteUpdated));
            _groups.Add(new GoogleContactGroup($"groups/{user}/friends", "Friends", "", PaletteUpdated));
            _groups.Add(new GoogleContactGroup($"groups/{user}/family", "Family", "", PaletteUpdated));
            _groups.Add(new GoogleContactGroup($"groups/{user}/coworkers", "Coworkers", "", PaletteUpdated));
        }

        public static GoogleAccount Of(string user)
        {
            if (string.IsNullOrEmpty(user))
                throw Fault(400, "no user is named");
            lock (Store)
            {
                if (!Accounts.TryGetValue(user, out var a))
                    Accounts[user] = a = new GoogleAccount(user);
                return a;
            }
        }

        /// <summary>The account a contact or photo URI names ("contacts/&lt;user&gt;/&lt;n&gt;[/photo]").</summary>
        internal static GoogleAccount OfUri(string uri, string user, GoogleAccount own)
        {
            if (uri == null)
                throw Fault(400, "no contact URI is given");
            string[] parts = uri.Split('/');
            if (parts.Length < 3 || parts[0] != "contacts")
                throw Fault(400, $"'{uri}' is no contact URI");
            return string.Equals(parts[1], user, StringComparison.OrdinalIgnoreCase) ? own : Of(parts[1]);
        }

        internal static GoogleClientException Fault(int code, string message) => new(message) { ErrorCode = code };

        private string Tag() => $"\"{++_serial:x8}\"";

        // ---- calendars ----------------------------------------------------------------------------

        private Entry Add(ExtendedCalendar calendar, AccessRole role)
        {
            calendar.AccessRole = role;
            calendar.ETag = Tag();
            var entry = new Entry { Owner = this, Calendar = calendar };
            entry.Rules.Add(new AccessControlRule("user:" + _user, Tag(), new AclScope(AclScopeType.User, _user),
                AccessRole.Owner));
            _calendars.Add(entry);
            return entry;
        }

        /// <summary>A calendar of this user's list with this user's role on it: an own one (owner), or one
        /// of another user that a rule shares with this user (by address, by domain or with everybody).
        /// A calendar shared with nobody here is not found, whoever owns it.</summary>
        private Entry Find(string calendarId, AccessRole needed)
        {
            if (calendarId == null)
                throw Fault(400, "no calendar id is given");
            (Entry e, AccessRole role) = Lookup(calendarId);
            if (e == null)
                throw Fault(404, $"calendar '{calendarId}' not found");
            if (role < needed)
                throw Fault(403, $"the user has {role} access to calendar '{calendarId}', {needed} is needed");
            return e;
        }

        private (Entry, AccessRole) Lookup(string calendarId)
        {
            Entry own = _calendars.FirstOrDefault(e => e.Calendar.Id == calendarId);
            if (own != null)
                return (own, AccessRole.Owner);
            foreach (GoogleAccount other in Accounts.Values)
            {
                Entry e = other == this ? null : other._calendars.FirstOrDefault(x => x.Calendar.Id == calendarId);
                if (e != null && RoleOn(e) > AccessRole.None)
                    return (e, RoleOn(e));
            }
            return (null, AccessRole.None);
        }

        // A calendar public to everybody is reached by its id, but only one shared with the user by
        // address or domain stands in the user's list.
        private AccessRole RoleOn(Entry e, bool listed = false) =>
            e.Rules.Where(r => Grants(r) && !(listed && r.Scope.Type == AclScopeType.Default))
                   .Select(r => r.Role).DefaultIfEmpty(AccessRole.None).Max();

        private bool Grants(AccessControlRule rule) => rule.Scope.Type switch
        {
            AclScopeType.Default => true,
            AclScopeType.User => string.Equals(rule.Scope.Value, _user, StringComparison.OrdinalIgnoreCase),
            AclScopeType.Domain => _user.EndsWith("@" + rule.Scope.Value, StringComparison.OrdinalIgnoreCase),
            _ => false,
        };

        public ExtendedCalendar[] ListCalendars(AccessRole minAccessRole, bool showHidden)
        {
            lock (Store)
            {
                var entries = _calendars.Select(e => Copy(e.Calendar)).ToList();
                foreach (GoogleAccount other in Accounts.Values.Where(a => a != this))
                    entries.AddRange(other._calendars.Where(e => RoleOn(e, true) > AccessRole.None).Select(View));
                return entries.Where(e => e.AccessRole >= minAccessRole && (showHidden || !e.Hidden)).ToArray();
            }
        }

        public string CreateCalendar(Calendar calendar, bool useColorRgbFormat)
        {
            if (calendar == null)
                throw Fault(400, "no calendar is given");
            if (string.IsNullOrEmpty(calendar.Summary))
                throw Fault(400, "a calendar needs a summary");
            lock (Store)
            {
                var made = new ExtendedCalendar
                {
                    Id = $"c{_calendars.Count}.{Guid.NewGuid():N}@group.calendar",
                    Selected = true
                };
                Apply(made, calendar, useColorRgbFormat);
                Add(made, AccessRole.Owner);
                return made.Id;
            }
        }

        public void UpdateCalendar(Calendar calendar, bool useColorRgbFormat)
        {
            if (calendar == null)
                throw Fault(400, "no calendar is given");
            lock (Store)
            {
                Entry e = Find(calendar.Id, AccessRole.Owner);
                if (calendar.ETag != null && calendar.ETag != e.Calendar.ETag)
                    throw Fault(412, $"calendar '{calendar.Id}' was changed since it was read");
                Apply(e.Calendar, calendar, useColorRgbFormat);
                e.Calendar.ETag = Tag();
            }
        }

        // What a caller may set: the calendar's own fields, and its list entry's when it gives one.
        // Colours given as RGB are kept only when the caller says so; otherwise the colour id picks them.
        private static void Apply(ExtendedCalendar target, Calendar source, bool useColorRgbFormat)
        {
            if (source.TimeZone != null && IcalRules.ZoneOrNull(source.TimeZone) == null)
                throw Fault(400, $"no time zone '{source.TimeZone}'");
            target.Summary = source.Summary;
            target.Description = source.Description;
            target.Location = source.Location;
            target.TimeZone = source.TimeZone ?? target.TimeZone ?? "UTC";
            target.ConferenceProperties = new ConferenceProperties
            {
                AllowedConferenceSolutions = source.ConferenceProperties?.AllowedConferenceSolutions ?? default,
            };
            if (source is not ExtendedCalendar x)
                return;
            target.SummaryOverride = x.SummaryOverride;
            target.Hidden = x.Hidden;
            target.Selected = x.Selected;
            if (useColorRgbFormat && (x.BackgroundColor != null || x.ForegroundColor != null))
            {
                target.ColorId = null;
                target.BackgroundColor = x.BackgroundColor;
                target.ForegroundColor = x.ForegroundColor;
            }
            else if (x.ColorId != null)
            {
                if (!Palette.TryGetValue(x.ColorId, out var pair))
                    throw Fault(400, $"there is no colour '{x.ColorId}'");
                target.ColorId = x.ColorId;
                target.BackgroundColor = pair.Background;
                target.ForegroundColor = pair.Foreground;
            }
        }

        public ExtendedCalendar FetchCalendar(string calendarId)
        {
            lock (Store)
                return View(Find(calendarId, AccessRole.FreeBusyReader));
        }

        public void DeleteCalendar(string calendarId)
        {
            lock (Store)
            {
                Entry e = Find(calendarId, AccessRole.Owner);
                if (e.Calendar.Primary)
                    throw Fault(400, "the primary calendar cannot be deleted; clear it instead");
                e.Owner._calendars.Remove(e);
            }
        }

        public void ClearCalendar(string calendarId)
        {
            lock (Store)
                Find(calendarId, AccessRole.Owner).Appointments.Clear();
        }

        // The calendar as this user's list shows it: another's calendar with this user's role.
        private ExtendedCalendar View(Entry e)
        {
            ExtendedCalendar c = Copy(e.Calendar);
            if (e.Owner != this)
            {
                c.AccessRole = RoleOn(e);
                c.Primary = false;
            }
            return c;
        }

        private static ExtendedCalendar Copy(ExtendedCalendar c) => new(c.Id, c.Summary, c.Description, c.Location,
            c.TimeZone)
        {
            ETag = c.ETag, SummaryOverride = c.SummaryOverride, ColorId = c.ColorId,
            BackgroundColor = c.BackgroundColor,
            ForegroundColor = c.ForegroundColor, Hidden = c.Hidden, Selected = c.Selected, Primary = c.Primary,
            AccessRole = c.AccessRole,
            ConferenceProperties = new ConferenceProperties
            {
                AllowedConferenceSolutions = c.ConferenceProperties.AllowedConferenceSolutions,
            },
        };

        // ---- appointments -------------------------------------------------------------------------

        // An appointment crosses as its iCalendar text, as it would on the wire.
        private static Appointment Copy(Appointment a) =>
            IcsConverter.One(IcsConverter.Write(new[] { a }, null), new AppointmentLoadOptions(), 0);

        private static Appointment FindIn(Entry e, string calendarId, string appointmentId)
        {
            if (appointmentId == null)
                throw Fault(400, "no appointment id is given");
            return e.Appointments.FirstOrDefault(a => a.UniqueId == appointmentId)
                   ?? throw Fault(404, $"appointment '{appointmentId}' not found in calendar '{calendarId}'");
        }

        private static void CheckTimes(Appointment a)
        {
            if (a.EndDate < a.StartDate)
                throw Fault(400, "the appointment ends before it starts");
        }

        /// <summary>Creates an appointment under a new id, or, importing, under its own id (which replaces
        /// an appointment of that id).</summary>
        public Appointment CreateAppointment(string calendarId, Appointment appointment, bool import)
        {
            if (appointment == null)
                throw Fault(400, "no appointment is given");
            CheckTimes(appointment);
            lock (Store)
            {
                Entry e = Find(calendarId, AccessRole.Writer);
                Appointment stored = Copy(appointment);
                if (import)
                {
                    if (string.IsNullOrEmpty(appointment.UniqueId))
                        throw Fault(400, "an imported appointment needs its unique id");
                    e.Appointments.RemoveAll(a => a.UniqueId == appointment.UniqueId);
                }
                else
                {
                    stored.UniqueId = Guid.NewGuid().ToString("N");
                }
                stored.CreatedDate = stored.LastModifiedDate = DateTime.UtcNow;
                e.Appointments.Add(stored);
                return Copy(stored);
            }
        }

        public Appointment[] ListAppointments(string calendarId)
        {
            lock (Store)
                return Find(calendarId, AccessRole.Reader).Appointments.OrderBy(a => a.StartDate).Select(Copy)
                    .ToArray();
        }

        /// <summary>The occurrences of an appointment: itself when it does not recur, else one copy per
        /// occurrence its recurrence gives (its rules, RDATEs and EXDATEs as CalendarRecurrence reads
        /// them), each starting at its date and lasting as long as the first.</summary>
        public Appointment[] ListAppointmentInstances(string calendarId, string appointmentId)
        {
            lock (Store)
            {
                Appointment a = FindIn(Find(calendarId, AccessRole.Reader), calendarId, appointmentId);
                // A rule read that cannot be expanded is refused by the recurrence of its lines, naming its part.
                if (a.Recurrence == null && !IcsConverter.RecursUnexpanded(a))
                    return new[] { Copy(a) };
                TimeSpan length = a.EndDate - a.StartDate;
                var zone = a.StartDate.Kind == DateTimeKind.Unspecified && a.StartTimeZone != null && !a.IsAllDay
                    ? IcalRules.ZoneOrNull(a.StartTimeZone) : null;
                string text = IcsConverter.RecurrenceText(a);
                // A zone known only from its VTIMEZONE cannot place instants here: its clock times repeat as
                // floating ones.
                if (a.StartTimeZone != null && IcalRules.ZoneOrNull(a.StartTimeZone) == null)
                    text = System.Text.RegularExpressions.Regex.Replace(text, ";TZID=(\"[^\"]*\"|[^:;]*)", "");
                var recurrence = CalendarRecurrence.OfEvent(text);
                return recurrence.GenerateOccurrences(CalendarRecurrence.OpenLimit).Select(start =>
                {
                    Appointment one = Copy(a);
                    one.Recurrence = null;
                    // A zoned series gives instants: each starts at its clock time in the zone, as the first.
                    one.StartDate = zone != null
                        ? NodaTime.Instant.FromDateTimeUtc(start).InZone(zone).LocalDateTime.ToDateTimeUnspecified()
                        : a.StartDate.Kind == DateTimeKind.Local ? start.ToLocalTime()
                            : DateTime.SpecifyKind(start, a.StartDate.Kind);
                    one.EndDate = one.StartDate + length;
                    return one;
                }).ToArray();
            }
        }

        public Appointment FetchAppointment(string calendarId, string appointmentId)
        {
            lock (Store)
                return Copy(FindIn(Find(calendarId, AccessRole.Reader), calendarId, appointmentId));
        }

        public Appointment UpdateAppointment(string calendarId, Appointment appointment)
        {
            if (appointment == null)
                throw Fault(400, "no appointment is given");
            CheckTimes(appointment);
            lock (Store)
            {
                Entry e = Find(calendarId, AccessRole.Writer);
                Appointment old = FindIn(e, calendarId, appointment.UniqueId);
                Appointment stored = Copy(appointment);
                stored.CreatedDate = old.CreatedDate;
                stored.LastModifiedDate = DateTime.UtcNow;
                e.Appointments[e.Appointments.IndexOf(old)] = stored;
                return Copy(stored);
            }
        }

        public void DeleteAppointment(string calendarId, string appointmentId)
        {
            lock (Store)
            {
                Entry e = Find(calendarId, AccessRole.Writer);
                e.Appointments.Remove(FindIn(e, calendarId, appointmentId));
            }
        }

        public Appointment MoveAppointment(string sourceCalendarId, string destinationCalendarId, string appointmentId)
        {
            lock (Store)
            {
                Entry from = Find(sourceCalendarId, AccessRole.Writer),
                    to = Find(destinationCalendarId, AccessRole.Writer);
                Appointment a = FindIn(from, sourceCalendarId, appointmentId);
                from.Appointments.Remove(a);
                to.Appointments.Add(a);
                return Copy(a);
            }
        }

        // ---- access-control rules -------------------------------------------------------------------

        private static AccessControlRule Copy(AccessControlRule r) =>
            new(r.Id, r.ETag, r.Scope == null ? null : new AclScope(r.Scope.Type, r.Scope.Value), r.Role);

        private static AccessControlRule FindRule(Entry e, string calendarId, string ruleId)
        {
            if (ruleId == null)
                throw Fault(400, "no rule id is given");
            return e.Rules.FirstOrDefault(r => r.Id == ruleId)
                   ?? throw Fault(404, $"rule '{ruleId}' not found in calendar '{calendarId}'");
        }

        private static void CheckScope(AccessControlRule rule)
        {
            if (rule?.Scope == null)
                throw Fault(400, "a rule needs a scope");
            if (rule.Scope.Type != AclScopeType.Default && string.IsNullOrEmpty(rule.Scope.Value))
                throw Fault(400, $"a {rule.Scope.Type.ToString().ToLowerInvariant()} scope needs a value");
        }

        public AccessControlRule CreateAccessRule(string calendarId, AccessControlRule role)
        {
            CheckScope(role);
            lock (Store)
            {
                Entry e = Find(calendarId, AccessRole.Owner);
                string id = role.Scope.RuleId;
                if (e.Rules.Any(r => r.Id == id))
                    throw Fault(409, $"rule '{id}' already exists in calendar '{calendarId}'");
                var stored = new AccessControlRule(id, Tag(), new AclScope(role.Scope.Type, role.Scope.Value),
                    role.Role);
                e.Rules.Add(stored);
                return Copy(stored);
            }
        }

        public AccessControlRule UpdateAccessRule(string calendarId, AccessControlRule role)
        {
            if (role == null)
                throw Fault(400, "no rule is given");
            lock (Store)
            {
                Entry e = Find(calendarId, AccessRole.Owner);
                AccessControlRule stored = FindRule(e, calendarId, role.Id);
                if (role.Scope != null && role.Scope.RuleId != stored.Scope.RuleId)
                    throw Fault(400, "the scope of a rule cannot be changed");
                stored.Role = role.Role;
                stored.ETag = Tag();
                return Copy(stored);
            }
        }

        public AccessControlRule FetchAccessRule(string calendarId, string roleId)
        {
            lock (Store)
                return Copy(FindRule(Find(calendarId, AccessRole.Owner), calendarId, roleId));
        }

        public void DeleteAccessRule(string calendarId, string roleId)
        {
            lock (Store)
            {
                Entry e = Find(calendarId, AccessRole.Owner);
                e.Rules.Remove(FindRule(e, calendarId, roleId));
            }
        }

        public AccessControlRule[] ListAccessRules(string calendarId)
        {
            lock (Store)
                return Find(calendarId, AccessRole.Owner).Rules.Select(Copy).ToArray();
        }

        // ---- settings, colours, free/busy -------------------------------------------------------------

        public string GetSetting(string setting)
        {
            if (setting == null)
                throw Fault(400, "no setting is named");
            lock (Store)
                return _settings.TryGetValue(setting, out string value) ? value
                    : throw Fault(404, $"setting '{setting}' not found");
        }

        // Eight pairs of the stand-in's own: a light background under dark text.
        private static readonly Dictionary<string, Colors> Palette = new()
        {
            ["1"] = new Colors("#e6c9a8", "#202020"), ["2"] = new Colors("#f2b8b5", "#202020"),
            ["3"] = new Colors("#f6d365", "#202020"), ["4"] = new Colors("#c5e1a5", "#202020"),
            ["5"] = new Colors("#a7d8de", "#202020"), ["6"] = new Colors("#b3c7f2", "#202020"),
            ["7"] = new Colors("#d1b3e6", "#202020"), ["8"] = new Colors("#d9d9d9", "#202020"),
        };

        public ColorsInfo GetColors()
        {
            var info = new ColorsInfo { Updated = PaletteUpdated };
            foreach (var (id, pair) in Palette)
                info.Calendar[id] = new Colors(pair.Background, pair.Foreground);
            return info;
        }

        /// <summary>The busy periods of each calendar asked about, from its appointments that overlap the
        /// window, clipped to it and merged where they touch; a calendar that the account does not have
        /// gets a "notFound" error instead.</summary>
        public FreebusyResponse GetFreebusyInfo(FreebusyQuery query)
        {
            if (query == null)
                throw Fault(400, "no query is given");
            DateTime from = Utc(query.TimeMin), to = Utc(query.TimeMax);
            if (to <= from)
                throw Fault(400, "the end of the window does not lie after its start");
            if (query.CalendarExpansionMax is int most && (most < 0 || most > 50))
                throw Fault(400, "calendar_expansion_max lies outside 0..50");
            if (query.GroupExpansionMax is int groups && (groups < 0 || groups > 100))
                throw Fault(400, "group_expansion_max lies outside 0..100");
            if (query.Items.Count > (query.CalendarExpansionMax ?? 50))
                throw Fault(400, $"the query asks about {query.Items.Count} calendars, more than the " +
                    $"{query.CalendarExpansionMax ?? 50} allowed");
            var response = new FreebusyResponse(query.TimeMin, query.TimeMax);
            lock (Store)
            {
                foreach (string id in query.Items.Distinct())
                {
                    (Entry e, AccessRole role) = id == null ? (null, AccessRole.None) : Lookup(id);
                    if (e == null || role < AccessRole.FreeBusyReader)
                    {
                        response.Calendars[id ?? ""] =
                            new FreebusyCalendarInfo(id, new[] { new ErrorDetails("global", "notFound") });
                        continue;
                    }
                    var busy = new List<Range>();
                    foreach (Appointment a in e.Appointments.OrderBy(a => Utc(a.StartDate)))
                    {
                        if (a.Transparency == AppointmentTransparency.Transparent)
                            continue;
                        DateTime start = Utc(a.StartDate), end = Utc(a.EndDate);
                        if (end <= from || start >= to)
                            continue;
                        start = start < from ? from : start;
                        end = end > to ? to : end;
                        if (busy.Count > 0 && start <= busy[^1].End)
                            busy[^1].End = end > busy[^1].End ? end : busy[^1].End;
                        else
                            busy.Add(new Range(start, end));
                    }
                    response.Calendars[id] = new FreebusyCalendarInfo(id, busy);
                }
            }
            return response;
        }

        private static DateTime Utc(DateTime t) =>
            t.Kind == DateTimeKind.Local ? t.ToUniversalTime() : DateTime.SpecifyKind(t, DateTimeKind.Utc);

        // ---- contacts and groups --------------------------------------------------------------------

        private static readonly PropertyInfo[] ContactFields =
            typeof(Contact).GetProperties(BindingFlags.Public | BindingFlags.Instance);

        // A copy of the fields and of the entries of the lists (the entries themselves are shared).
        private static Contact Copy(Contact c, string uri)
        {
            var copy = new Contact();
            foreach (PropertyInfo p in ContactFields)
            {
                if (p.GetIndexParameters().Length != 0)
                    continue;
                if (p.CanWrite)
                    p.SetValue(copy, p.GetValue(c));
                else if (p.GetValue(c) is System.Collections.IList from &&
                    p.GetValue(copy) is System.Collections.IList to)
                    foreach (object item in from)
                        to.Add(item);
            }
            copy.Id.GoogleId = uri;
            return copy;
        }

        private string ContactUri(string uri)
        {
            if (uri == null)
                throw Fault(400, "no contact URI is given");
            string bare = uri.EndsWith("/photo", StringComparison.Ordinal) ? uri[..^"/photo".Length] : uri;
            if (!_contacts.ContainsKey(bare))
                throw Fault(404, $"contact '{bare}' not found");
            return bare;
        }

        public string CreateContact(Contact contact)
        {
            if (contact == null)
                throw Fault(400, "no contact is given");
            lock (Store)
            {
                string uri = $"contacts/{_user}/{++_serial}";
                _contacts[uri] = Copy(contact, uri);
                return uri;
            }
        }

        public Contact GetContact(string contactUri)
        {
            lock (Store)
            {
                string uri = ContactUri(contactUri);
                return Copy(_contacts[uri], uri);
            }
        }

        public Contact[] GetAllContacts()
        {
            lock (Store)
                return _contacts.Select(kv => Copy(kv.Value, kv.Key)).ToArray();
        }

        public Contact UpdateContact(Contact contact)
        {
            if (contact == null)
                throw Fault(400, "no contact is given");
            lock (Store)
            {
                string uri = ContactUri(contact.Id.GoogleId);
                ContactPhoto photo = _contacts[uri].Photo;
                _contacts[uri] = Copy(contact, uri);
                _contacts[uri].Photo = photo;  // the photo has its own operations
                return Copy(_contacts[uri], uri);
            }
        }

        public void DeleteContact(string contactUri)
        {
            lock (Store)
            {
                string uri = ContactUri(contactUri);
                _contacts.Remove(uri);
                _photos.Remove(uri + "/photo");
            }
        }

        public ContactGroupCollection GetAllGroups()
        {
            var groups = new ContactGroupCollection();
            lock (Store)
                groups.AddRange(_groups);
            return groups;
        }

        public Contact[] GetContactsFromGroup(string groupId)
        {
            lock (Store)
            {
                GoogleContactGroup g = _groups.FirstOrDefault(x => x.Id == groupId)
                                       ?? throw Fault(404, $"group '{groupId}' not found");
                return g == _groups[0] ? GetAllContacts() : Array.Empty<Contact>();
            }
        }

        // ---- photos -----------------------------------------------------------------------------------

        private static MapiContactPhotoImageFormat FormatOf(byte[] data) => data switch
        {
            [0xFF, 0xD8, ..] => MapiContactPhotoImageFormat.Jpeg,
            [(byte)'G', (byte)'I', (byte)'F', ..] => MapiContactPhotoImageFormat.Gif,
            [(byte)'B', (byte)'M', ..] => MapiContactPhotoImageFormat.Bmp,
            [0x49, 0x49, 0x2A, 0, ..] or [0x4D, 0x4D, 0, 0x2A, ..] => MapiContactPhotoImageFormat.Tiff,
            _ => throw Fault(400, "the image is no JPEG, GIF, BMP or TIFF picture"),
        };

        private static ContactPhoto Copy(ContactPhoto p, string uri)
        {
            var copy = new ContactPhoto(p.Data, p.PhotoImageFormat);
            copy.Id.GoogleId = uri;
            return copy;
        }

        public ContactPhoto CreatePhoto(Contact contact, byte[] imageData)
        {
            if (contact == null)
                throw Fault(400, "no contact is given");
            if (imageData == null || imageData.Length == 0)
                throw Fault(400, "no image data is given");
            lock (Store)
            {
                string uri = ContactUri(contact.Id.GoogleId) + "/photo";
                var photo = new ContactPhoto(imageData, FormatOf(imageData));
                _photos[uri] = Copy(photo, uri);
                _contacts[ContactUri(uri)].Photo = _photos[uri];
                return Copy(photo, uri);
            }
        }

        private string PhotoUri(string uri)
        {
            string bare = ContactUri(uri);
            return _photos.ContainsKey(bare + "/photo") ? bare + "/photo"
                : throw Fault(404, $"contact '{bare}' has no photo");
        }

        public ContactPhoto GetPhoto(string photoUri)
        {
            lock (Store)
            {
                string uri = PhotoUri(photoUri);
                return Copy(_photos[uri], uri);
            }
        }

        public void UpdatePhoto(ContactPhoto photo)
        {
            if (photo == null)
                throw Fault(400, "no photo is given");
            lock (Store)
            {
                string uri = PhotoUri(photo.Id.GoogleId);
                _photos[uri] = Copy(photo, uri);
                _contacts[ContactUri(uri)].Photo = _photos[uri];
            }
        }

        public void DeletePhoto(ContactPhoto photo)
        {
            if (photo == null)
                throw Fault(400, "no photo is given");
            lock (Store)
            {
                string uri = PhotoUri(photo.Id.GoogleId);
                _photos.Remove(uri);
                _contacts[ContactUri(uri)].Photo = null;
            }
        }
    }
}
