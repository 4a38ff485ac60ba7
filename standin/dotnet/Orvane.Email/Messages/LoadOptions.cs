namespace Orvane.Email
{
    /// <summary>A message format that load options name; the formats are the fixed instances below.</summary>
    public sealed class MessageFormat
    {
        private readonly string _name;

        private MessageFormat(string name) => _name = name;

        public static MessageFormat Tnef { get; } = new("Tnef");
        public static MessageFormat Html { get; } = new("Html");
        public static MessageFormat Eml { get; } = new("Eml");
        public static MessageFormat Emlx { get; } = new("Emlx");
        public static MessageFormat Mht { get; } = new("Mht");
        public static MessageFormat Msg { get; } = new("Msg");

        public override string ToString() => _name;
    }

    /// <summary>The settings of one load; each kind of options names the format it reads.</summary>
    public abstract class LoadOptions
    {
        protected LoadOptions(MessageFormat format) => MessageFormat = format;

        // The old spelling stays as another name of the same setting.
        public string PrefferedTextEncoding
        {
            get => PreferredTextEncoding;
            set => PreferredTextEncoding = value;
        }

        public string PreferredTextEncoding { get; set; }
        public MessageFormat MessageFormat { get; }
        public bool PreserveEmbeddedMessageFormat { get; set; }
    }

    public class EmlLoadOptions : LoadOptions
    {
        public EmlLoadOptions() : base(MessageFormat.Eml)
        {
        }

        public bool PreserveTnefAttachments { get; set; }
    }

    public class EmlxLoadOptions : LoadOptions
    {
        public EmlxLoadOptions() : base(MessageFormat.Emlx)
        {
        }
    }

    public class HtmlLoadOptions : LoadOptions
    {
        public HtmlLoadOptions() : base(MessageFormat.Html)
        {
        }

        public string PathToResources { get; set; }
        public bool ShouldAddPlainTextView { get; set; }
    }

    public class MhtmlLoadOptions : LoadOptions
    {
        public MhtmlLoadOptions() : base(MessageFormat.Mht)
        {
        }

        public bool PreserveTnefAttachments { get; set; }
    }

    public class MsgLoadOptions : LoadOptions
    {
        public MsgLoadOptions() : base(MessageFormat.Msg)
        {
        }

        public bool PreserveTnefAttachments { get; set; }
        public bool DecodeClearSignedContent { get; set; }
        public bool DecodeSignedContent { get; set; }
        public bool KeepOriginalEmailAddresses { get; set; }
        public bool PreserveRtfContent { get; set; }
        public int Timeout { get; set; } = 3000;
    }

    public class TnefLoadOptions : LoadOptions
    {
        public TnefLoadOptions() : base(MessageFormat.Tnef)
        {
        }
    }
}
