using System;
using Orvane.Email.Calendar;
using Orvane.Email.PersonalInfo;

namespace Orvane.Email.Clients.Google
{
    public interface IBaseGmailClient : IDisposable
    {
        void RefreshToken();
        string AccessToken { get; set; }
        int Timeout { get; set; }
        string DefaultEmail { get; }
    }

    public interface IGmailClient : IBaseGmailClient
    {
        ExtendedCalendar[] ListCalendars();
        ExtendedCalendar[] ListCalendars(AccessRole minAccessRole, bool showHidden);
        string CreateCalendar(Calendar calendar);
        string CreateCalendar(Calendar calendar, bool useColorRgbFormat);
        void UpdateCalendar(Calendar calendar);
        void UpdateCalendar(Calendar calendar, bool useColorRgbFormat);
        Appointment MoveAppointment(string sourceCalendarId, string destinationCalendarId, string appointmentId);
        Appointment MoveAppointment(string sourceCalendarId, string destinationCalendarId, string appointmentId,
                                    bool sendNotifications);
        Contact GetContact(string contactUri);
        Contact GetContact(Contact contact);
        ContactPhoto GetPhoto(ContactPhoto photo);
        ContactPhoto GetPhoto(string photoUri);
        string CreateContact(Contact contact);
        string CreateContact(Contact contact, string emailAddress);
        ExtendedCalendar FetchCalendar(string calendarId);
        void DeleteCalendar(string calendarId);
        void ClearCalendar(string calendarId);
        Appointment[] ListAppointments(string calendarId);
        Appointment[] ListAppointmentInstances(string calendarId, string appointmentId);
        Appointment CreateAppointment(string calendarId, Appointment appointment);
        Appointment ImportAppointment(string calendarId, Appointment appointment);
        Appointment FetchAppointment(string calendarId, string appointmentId);
        Appointment UpdateAppointment(string calendarId, Appointment appointment);
        void DeleteAppointment(string calendarId, string appointmentId);
        AccessControlRule CreateAccessRule(string calendarId, AccessControlRule role);
        AccessControlRule UpdateAccessRule(string calendarId, AccessControlRule role);
        AccessControlRule FetchAccessRule(string calendarId, string roleId);
        void DeleteAccessRule(string calendarId, string roleId);
        AccessControlRule[] ListAccessRules(string calendarId);
        string GetSetting(string setting);
        FreebusyResponse GetFreebusyInfo(FreebusyQuery query);
        ColorsInfo GetColors();
        ContactGroupCollection GetAllGroups();
        Contact[] GetContactsFromGroup(string groupId);
        Contact[] GetAllContacts();
        Contact UpdateContact(Contact contact);
        void DeleteContact(string contactUri);
        void DeleteContactPhoto(ContactPhoto contactPhoto);
        void UpdateContactPhoto(ContactPhoto contactPhoto);
        ContactPhoto CreateContactPhoto(Contact contact, byte[] imageData);
    }

    /// <summary>
    /// The Gmail client over the in-memory service of its user (<see cref="GoogleAccount"/>): there is
    /// no network. A client made from an access token uses that token as given; one made from the
    /// OAuth client credentials is issued its token by a refresh-token provider of those credentials,
    /// and a new one on every <see cref="RefreshToken"/>. The token and the client secret never show
    /// in a text of the client or in a message of the service.
    /// </summary>
    public sealed class GmailClient : IGmailClient
    {
        /// <summary>The logger that sees one line per request (never its token), when one is registered under
        /// this name.</summary>
        public const string TraceLogger = "Orvane.Email.Clients.Google";

        private readonly TokenProvider _provider;
        private bool _disposed;

        public static int DefaultTimeout { get; set; } = 100000;

        private GmailClient(string accessToken, TokenProvider provider, string defaultEmail)
        {
            AccessToken = accessToken;
            _provider = provider;
            DefaultEmail = defaultEmail;
            Timeout = DefaultTimeout;
        }

        public static IGmailClient GetInstance(string accessToken, string defaultEmail) =>
            new GmailClient(accessToken, null, defaultEmail);

        public static IGmailClient GetInstance(string clientId, string clientSecret, string refreshToken,
            string defaultEmail)
        {
            if (string.IsNullOrEmpty(clientId))
                throw new OrvaneArgumentNullException("clientId");
            if (string.IsNullOrEmpty(clientSecret))
                throw new OrvaneArgumentNullException("clientSecret");
            if (string.IsNullOrEmpty(refreshToken))
                throw new OrvaneArgumentNullException("refreshToken");
            var provider = TokenProvider.Google.GetInstance(clientId, clientSecret, refreshToken);
            return new GmailClient(provider.GetAccessToken().Token, provider, defaultEmail);
        }

        public string AccessToken { get; set; }
        public int Timeout { get; set; }
        public string DefaultEmail { get; }

        public void RefreshToken()
        {
            if (_provider == null)
                throw new OrvaneInvalidOperationException("The client was given an access token " +
                    "and has no refresh token");
            AccessToken = _provider.GetAccessToken(true).Token;
        }

        public void Dispose() => _disposed = true;

        // Names the user only: the token is a secret.
        public override string ToString() => $"Gmail client of {DefaultEmail ?? "no user"}";

        // Every operation needs a live client with a token and a user: the service of that user.
        private GoogleAccount Account
        {
            get
            {
                if (_disposed)
                    throw new ObjectDisposedException(nameof(GmailClient));
                if (string.IsNullOrEmpty(AccessToken))
                    throw GoogleAccount.Fault(401, "the client has no access token");
                if (string.IsNullOrEmpty(DefaultEmail))
                    throw GoogleAccount.Fault(400, "the client has no default e-mail address");
                if (Timeout <= 0)
                    throw new TimeoutException($"the request timed out after {Timeout} ms");
                Tools.Logging.LoggerManager.GetLogger(TraceLogger)?.WriteLine($"request of {DefaultEmail}");
                return GoogleAccount.Of(DefaultEmail);
            }
        }

        public ExtendedCalendar[] ListCalendars() => Account.ListCalendars(AccessRole.None, false);
        public ExtendedCalendar[] ListCalendars(AccessRole minAccessRole, bool showHidden) =>
            Account.ListCalendars(minAccessRole, showHidden);
        public string CreateCalendar(Calendar calendar) => Account.CreateCalendar(calendar, false);
        public string CreateCalendar(Calendar calendar, bool useColorRgbFormat) =>
            Account.CreateCalendar(calendar, useColorRgbFormat);
        public void UpdateCalendar(Calendar calendar) => Account.UpdateCalendar(calendar, false);
        public void UpdateCalendar(Calendar calendar, bool useColorRgbFormat) =>
            Account.UpdateCalendar(calendar, useColorRgbFormat);
        public ExtendedCalendar FetchCalendar(string calendarId) => Account.FetchCalendar(calendarId);
        public void DeleteCalendar(string calendarId) => Account.DeleteCalendar(calendarId);
        public void ClearCalendar(string calendarId) => Account.ClearCalendar(calendarId);

        public Appointment MoveAppointment(string sourceCalendarId, string destinationCalendarId,
            string appointmentId) =>
            Account.MoveAppointment(sourceCalendarId, destinationCalendarId, appointmentId);
        public Appointment MoveAppointment(string sourceCalendarId, string destinationCalendarId, string appointmentId,
                                           bool sendNotifications) =>
            Account.MoveAppointment(sourceCalendarId, destinationCalendarId, appointmentId);
        public Appointment[] ListAppointments(string calendarId) => Account.ListAppointments(calendarId);
        public Appointment[] ListAppointmentInstances(string calendarId, string appointmentId) =>
            Account.ListAppointmentInstances(calendarId, appointmentId);
        public Appointment CreateAppointment(string calendarId, Appointment appointment) =>
            Account.CreateAppointment(calendarId, appointment, false);
        public Appointment ImportAppointment(string calendarId, Appointment appointment) =>
            Account.CreateAppointment(calendarId, appointment, true);
        public Appointment FetchAppointment(string calendarId, string appointmentId) =>
            Account.FetchAppointment(calendarId, appointmentId);
        public Appointment UpdateAppointment(string calendarId, Appointment appointment) =>
            Account.UpdateAppointment(calendarId, appointment);
        public void DeleteAppointment(string calendarId, string appointmentId) =>
            Account.DeleteAppointment(calendarId, appointmentId);

        public AccessControlRule CreateAccessRule(string calendarId, AccessControlRule role) =>
            Account.CreateAccessRule(calendarId, role);
        public AccessControlRule UpdateAccessRule(string calendarId, AccessControlRule role) =>
            Account.UpdateAccessRule(calendarId, role);
        public AccessControlRule FetchAccessRule(string calendarId, string roleId) =>
            Account.FetchAccessRule(calendarId, roleId);
        public void DeleteAccessRule(string calendarId, string roleId) => Account.DeleteAccessRule(calendarId, roleId);
        public AccessControlRule[] ListAccessRules(string calendarId) => Account.ListAccessRules(calendarId);

        public string GetSetting(string setting) => Account.GetSetting(setting);
        public FreebusyResponse GetFreebusyInfo(FreebusyQuery query) => Account.GetFreebusyInfo(query);
        public ColorsInfo GetColors() => Account.GetColors();

        public ContactGroupCollection GetAllGroups() => Account.GetAllGroups();
        public Contact[] GetContactsFromGroup(string groupId) => Account.GetContactsFromGroup(groupId);
        public Contact[] GetAllContacts() => Account.GetAllContacts();
        public Contact GetContact(string contactUri) =>
            GoogleAccount.OfUri(contactUri, DefaultEmail, Account).GetContact(contactUri);
        public Contact GetContact(Contact contact) =>
            GetContact(contact?.Id.GoogleId ?? throw new OrvaneArgumentNullException("contact"));
        public string CreateContact(Contact contact) => Account.CreateContact(contact);
        public string CreateContact(Contact contact, string emailAddress)
        {
            GoogleAccount own = Account;  // the client's own checks first
            return string.IsNullOrEmpty(emailAddress) ? own.CreateContact(contact)
                : GoogleAccount.Of(emailAddress).CreateContact(contact);
        }
        public Contact UpdateContact(Contact contact) => OwnerOf(contact).UpdateContact(contact);
        public void DeleteContact(string contactUri) =>
            GoogleAccount.OfUri(contactUri, DefaultEmail, Account).DeleteContact(contactUri);

        public ContactPhoto GetPhoto(ContactPhoto photo) =>
            GetPhoto(photo?.Id.GoogleId ?? throw new OrvaneArgumentNullException("photo"));
        public ContactPhoto GetPhoto(string photoUri) =>
            GoogleAccount.OfUri(photoUri, DefaultEmail, Account).GetPhoto(photoUri);
        public ContactPhoto CreateContactPhoto(Contact contact, byte[] imageData) =>
            OwnerOf(contact).CreatePhoto(contact, imageData);
        public void UpdateContactPhoto(ContactPhoto contactPhoto) => OwnerOf(contactPhoto).UpdatePhoto(contactPhoto);
        public void DeleteContactPhoto(ContactPhoto contactPhoto) => OwnerOf(contactPhoto).DeletePhoto(contactPhoto);

        // The account that a contact's or a photo's URI names.
        private GoogleAccount OwnerOf(Contact contact) =>
            GoogleAccount.OfUri((contact ?? throw GoogleAccount.Fault(400, "no contact is given")).Id.GoogleId,
                DefaultEmail, Account);
        private GoogleAccount OwnerOf(ContactPhoto photo) =>
            GoogleAccount.OfUri((photo ?? throw GoogleAccount.Fault(400, "no photo is given")).Id.GoogleId,
                DefaultEmail, Account);
    }
}
