// The predefined categories of each kind of contact entry: one static instance and one value text each.
namespace Orvane.Email.PersonalInfo
{
    /// <summary>The category of a person's relation to the contact.</summary>
    public sealed class AssociatedPersonCategory : EntryCategory
    {
        /// <summary>A custom category with a description of its own.</summary>
        public AssociatedPersonCategory(string description) : base(CustomValue, description, true) { }

        public bool Equals(AssociatedPersonCategory other) => Equals((object)other);

        public const string SpouseValue = "spouse";
        public const string ChildValue = "child";
        public const string MotherValue = "mother";
        public const string FatherValue = "father";
        public const string ParentValue = "parent";
        public const string BrotherValue = "brother";
        public const string SisterValue = "sister";
        public const string FriendValue = "friend";
        public const string RelativeValue = "relative";
        public const string ManagerValue = "manager";
        public const string AssistantValue = "assistant";
        public const string ReferredByValue = "referred-by";
        public const string PartnerValue = "partner";
        public const string DomesticPartnerValue = "domestic-partner";
        public const string CustomValue = "custom";

        public static AssociatedPersonCategory Spouse { get; } =
            new AssociatedPersonCategory(SpouseValue, SpouseValue, false);
        public static AssociatedPersonCategory Child { get; } =
            new AssociatedPersonCategory(ChildValue, ChildValue, false);
        public static AssociatedPersonCategory Mother { get; } =
            new AssociatedPersonCategory(MotherValue, MotherValue, false);
        public static AssociatedPersonCategory Father { get; } =
            new AssociatedPersonCategory(FatherValue, FatherValue, false);
        public static AssociatedPersonCategory Parent { get; } =
            new AssociatedPersonCategory(ParentValue, ParentValue, false);
        public static AssociatedPersonCategory Brother { get; } =
            new AssociatedPersonCategory(BrotherValue, BrotherValue, false);
        public static AssociatedPersonCategory Sister { get; } =
            new AssociatedPersonCategory(SisterValue, SisterValue, false);
        public static AssociatedPersonCategory Friend { get; } =
            new AssociatedPersonCategory(FriendValue, FriendValue, false);
        public static AssociatedPersonCategory Relative { get; } =
            new AssociatedPersonCategory(RelativeValue, RelativeValue, false);
        public static AssociatedPersonCategory Manager { get; } =
            new AssociatedPersonCategory(ManagerValue, ManagerValue, false);
        public static AssociatedPersonCategory Assistant { get; } =
            new AssociatedPersonCategory(AssistantValue, AssistantValue, false);
        public static AssociatedPersonCategory ReferredBy { get; } =
            new AssociatedPersonCategory(ReferredByValue, ReferredByValue, false);
        public static AssociatedPersonCategory Partner { get; } =
            new AssociatedPersonCategory(PartnerValue, PartnerValue, false);
        public static AssociatedPersonCategory DomesticPartner { get; } =
            new AssociatedPersonCategory(DomesticPartnerValue, DomesticPartnerValue, false);
        public static AssociatedPersonCategory Custom { get; } =
            new AssociatedPersonCategory(CustomValue, CustomValue, true);

        private AssociatedPersonCategory(string value, string description, bool custom)
            : base(value, description, custom) { }
    }

    /// <summary>The category of an e-mail address.</summary>
    public sealed class EmailAddressCategory : EntryCategory
    {
        /// <summary>A custom category with a description of its own.</summary>
        public EmailAddressCategory(string description) : base(CustomValue, description, true) { }

        public bool Equals(EmailAddressCategory other) => Equals((object)other);

        public const string HomeValue = "home";
        public const string WorkValue = "work";
        public const string CustomValue = "custom";
        public const string Email1Value = "email1";
        public const string Email2Value = "email2";
        public const string Email3Value = "email3";

        public static EmailAddressCategory Home { get; } = new EmailAddressCategory(HomeValue, HomeValue, false);
        public static EmailAddressCategory Work { get; } = new EmailAddressCategory(WorkValue, WorkValue, false);
        public static EmailAddressCategory Custom { get; } = new EmailAddressCategory(CustomValue, CustomValue, true);
        public static EmailAddressCategory Email1 { get; } = new EmailAddressCategory(Email1Value, Email1Value, false);
        public static EmailAddressCategory Email2 { get; } = new EmailAddressCategory(Email2Value, Email2Value, false);
        public static EmailAddressCategory Email3 { get; } = new EmailAddressCategory(Email3Value, Email3Value, false);

        private EmailAddressCategory(string value, string description, bool custom)
            : base(value, description, custom) { }
    }

    /// <summary>The category of a dated event.</summary>
    public sealed class EventCategory : EntryCategory
    {
        /// <summary>A custom category with a description of its own.</summary>
        public EventCategory(string description) : base(CustomValue, description, true) { }

        public bool Equals(EventCategory other) => Equals((object)other);

        public const string BirthdayValue = "birthday";
        public const string AnniversaryValue = "anniversary";
        public const string CustomValue = "custom";

        public static EventCategory Birthday { get; } = new EventCategory(BirthdayValue, BirthdayValue, false);
        public static EventCategory Anniversary { get; } = new EventCategory(AnniversaryValue, AnniversaryValue, false);
        public static EventCategory Custom { get; } = new EventCategory(CustomValue, CustomValue, true);

        private EventCategory(string value, string description, bool custom) : base(value, description, custom) { }
    }

    /// <summary>The category of a messenger address (its service).</summary>
    public sealed class InstantMessengerCategory : EntryCategory
    {
        /// <summary>A custom category with a description of its own.</summary>
        public InstantMessengerCategory(string description) : base(CustomValue, description, true) { }

        public bool Equals(InstantMessengerCategory other) => Equals((object)other);

        public const string GoogleTalkValue = "google-talk";
        public const string AIMValue = "aim";
        public const string YahooValue = "yahoo";
        public const string SkypeValue = "skype";
        public const string QQValue = "qq";
        public const string MSNValue = "msn";
        public const string ICQValue = "icq";
        public const string JabberValue = "jabber";
        public const string CustomValue = "custom";
        public const string ImAddress1Value = "im-address1";
        public const string ImAddress2Value = "im-address2";
        public const string ImAddress3Value = "im-address3";

        public static InstantMessengerCategory GoogleTalk { get; } =
            new InstantMessengerCategory(GoogleTalkValue, GoogleTalkValue, false);
        public static InstantMessengerCategory AIM { get; } = new InstantMessengerCategory(AIMValue, AIMValue, false);
        public static InstantMessengerCategory Yahoo { get; } =
            new InstantMessengerCategory(YahooValue, YahooValue, false);
        public static InstantMessengerCategory Skype { get; } =
            new InstantMessengerCategory(SkypeValue, SkypeValue, false);
        public static InstantMessengerCategory QQ { get; } = new InstantMessengerCategory(QQValue, QQValue, false);
        public static InstantMessengerCategory MSN { get; } = new InstantMessengerCategory(MSNValue, MSNValue, false);
        public static InstantMessengerCategory ICQ { get; } = new InstantMessengerCategory(ICQValue, ICQValue, false);
        public static InstantMessengerCategory Jabber { get; } =
            new InstantMessengerCategory(JabberValue, JabberValue, false);
        public static InstantMessengerCategory Custom { get; } =
            new InstantMessengerCategory(CustomValue, CustomValue, true);
        public static InstantMessengerCategory ImAddress1 { get; } =
            new InstantMessengerCategory(ImAddress1Value, ImAddress1Value, false);
        public static InstantMessengerCategory ImAddress2 { get; } =
            new InstantMessengerCategory(ImAddress2Value, ImAddress2Value, false);
        public static InstantMessengerCategory ImAddress3 { get; } =
            new InstantMessengerCategory(ImAddress3Value, ImAddress3Value, false);

        private InstantMessengerCategory(string value, string description, bool custom)
            : base(value, description, custom) { }
    }

    /// <summary>The category of a phone number.</summary>
    public sealed class PhoneNumberCategory : EntryCategory
    {
        /// <summary>A custom category with a description of its own.</summary>
        public PhoneNumberCategory(string description) : base(CustomValue, description, true) { }

        public bool Equals(PhoneNumberCategory other) => Equals((object)other);

        public const string CustomValue = "custom";
        public const string HomeValue = "home";
        public const string WorkValue = "work";
        public const string OfficeValue = "office";
        public const string MobileValue = "mobile";
        public const string FaxValue = "fax";
        public const string HomeFaxValue = "home-fax";
        public const string WorkFaxValue = "work-fax";
        public const string PagerValue = "pager";
        public const string CarValue = "car";
        public const string IsdnValue = "isdn";
        public const string TelexValue = "telex";
        public const string CallbackValue = "callback";
        public const string RadioValue = "radio";
        public const string CompanyValue = "company";
        public const string TtyTddValue = "tty-tdd";
        public const string AssistantValue = "assistant";
        public const string PrimaryValue = "primary";

        public static PhoneNumberCategory Custom { get; } = new PhoneNumberCategory(CustomValue, CustomValue, true);
        public static PhoneNumberCategory Home { get; } = new PhoneNumberCategory(HomeValue, HomeValue, false);
        public static PhoneNumberCategory Work { get; } = new PhoneNumberCategory(WorkValue, WorkValue, false);
        public static PhoneNumberCategory Office { get; } = new PhoneNumberCategory(OfficeValue, OfficeValue, false);
        public static PhoneNumberCategory Mobile { get; } = new PhoneNumberCategory(MobileValue, MobileValue, false);
        public static PhoneNumberCategory Fax { get; } = new PhoneNumberCategory(FaxValue, FaxValue, false);
        public static PhoneNumberCategory HomeFax { get; } = new PhoneNumberCategory(HomeFaxValue, HomeFaxValue, false);
        public static PhoneNumberCategory WorkFax { get; } = new PhoneNumberCategory(WorkFaxValue, WorkFaxValue, false);
        public static PhoneNumberCategory Pager { get; } = new PhoneNumberCategory(PagerValue, PagerValue, false);
        public static PhoneNumberCategory Car { get; } = new PhoneNumberCategory(CarValue, CarValue, false);
        public static PhoneNumberCategory Isdn { get; } = new PhoneNumberCategory(IsdnValue, IsdnValue, false);
        public static PhoneNumberCategory Telex { get; } = new PhoneNumberCategory(TelexValue, TelexValue, false);
        public static PhoneNumberCategory Callback { get; } =
            new PhoneNumberCategory(CallbackValue, CallbackValue, false);
        public static PhoneNumberCategory Radio { get; } = new PhoneNumberCategory(RadioValue, RadioValue, false);
        public static PhoneNumberCategory Company { get; } = new PhoneNumberCategory(CompanyValue, CompanyValue, false);
        public static PhoneNumberCategory TtyTdd { get; } = new PhoneNumberCategory(TtyTddValue, TtyTddValue, false);
        public static PhoneNumberCategory Assistant { get; } =
            new PhoneNumberCategory(AssistantValue, AssistantValue, false);
        public static PhoneNumberCategory Primary { get; } = new PhoneNumberCategory(PrimaryValue, PrimaryValue, false);

        private PhoneNumberCategory(string value, string description, bool custom)
            : base(value, description, custom) { }
    }

    /// <summary>The category of a postal address.</summary>
    public sealed class PostalAddressCategory : EntryCategory
    {
        /// <summary>A custom category with a description of its own.</summary>
        public PostalAddressCategory(string description) : base(CustomValue, description, true) { }

        public bool Equals(PostalAddressCategory other) => Equals((object)other);

        public const string HomeValue = "home";
        public const string WorkValue = "work";
        public const string CustomValue = "custom";

        public static PostalAddressCategory Home { get; } = new PostalAddressCategory(HomeValue, HomeValue, false);
        public static PostalAddressCategory Work { get; } = new PostalAddressCategory(WorkValue, WorkValue, false);
        public static PostalAddressCategory Custom { get; } = new PostalAddressCategory(CustomValue, CustomValue, true);

        private PostalAddressCategory(string value, string description, bool custom)
            : base(value, description, custom) { }
    }

    /// <summary>The category of a web address.</summary>
    public sealed class UrlCategory : EntryCategory
    {
        /// <summary>A custom category with a description of its own.</summary>
        public UrlCategory(string description) : base(CustomValue, description, true) { }

        public bool Equals(UrlCategory other) => Equals((object)other);

        public const string ProfileValue = "profile";
        public const string HomePageValue = "home-page";
        public const string HomeValue = "home";
        public const string WorkValue = "work";
        public const string BlogValue = "blog";
        public const string FtpValue = "ftp";
        public const string CustomValue = "custom";

        public static UrlCategory Profile { get; } = new UrlCategory(ProfileValue, ProfileValue, false);
        public static UrlCategory HomePage { get; } = new UrlCategory(HomePageValue, HomePageValue, false);
        public static UrlCategory Home { get; } = new UrlCategory(HomeValue, HomeValue, false);
        public static UrlCategory Work { get; } = new UrlCategory(WorkValue, WorkValue, false);
        public static UrlCategory Blog { get; } = new UrlCategory(BlogValue, BlogValue, false);
        public static UrlCategory Ftp { get; } = new UrlCategory(FtpValue, FtpValue, false);
        public static UrlCategory Custom { get; } = new UrlCategory(CustomValue, CustomValue, true);

        private UrlCategory(string value, string description, bool custom) : base(value, description, custom) { }
    }
}
