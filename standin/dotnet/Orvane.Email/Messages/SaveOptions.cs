using System;
using System.Collections.Generic;
using System.Linq;

namespace Orvane.Email
{
    /// <summary>A format a message can be saved in; the formats are the fixed instances below.</summary>
    public sealed class MailMessageSaveType
    {
        private readonly string _name;

        private MailMessageSaveType(string name, FileFormatType format)
        {
            _name = name;
            Format = format;
        }

        internal FileFormatType Format { get; }

        public static MailMessageSaveType EmlFormat { get; } = new("EmlFormat", FileFormatType.Eml);
        public static MailMessageSaveType EmlxFormat { get; } = new("EmlxFormat", FileFormatType.Emlx);
        public static MailMessageSaveType MHtmlFormat { get; } = new("MHtmlFormat", FileFormatType.Mht);
        public static MailMessageSaveType OutlookMessageFormat { get; } = new("OutlookMessageFormat",
            FileFormatType.Msg);
        public static MailMessageSaveType OutlookMessageFormatUnicode { get; } =
            new("OutlookMessageFormatUnicode", FileFormatType.Msg);
        public static MailMessageSaveType OutlookTemplateFormat { get; } = new("OutlookTemplateFormat",
            FileFormatType.Oft);
        // HTML has no file format of its own among the detected ones.
        public static MailMessageSaveType HtmlFormat { get; } = new("HtmlFormat", FileFormatType.Unknown);

        public override string ToString() => _name;
    }

    /// <summary>The settings of one save; the save type names the format the message is written in.</summary>
    public abstract class SaveOptions
    {
        protected SaveOptions(MailMessageSaveType saveType, params MailMessageSaveType[] allowed)
        {
            if (saveType == null)
                throw new ArgumentNullException(nameof(saveType));
            if (Array.IndexOf(allowed, saveType) < 0)
                throw new ArgumentException($"{saveType} is not a save type of {GetType().Name}", nameof(saveType));
            _allowed = allowed;
            _saveType = saveType;
        }

        private readonly MailMessageSaveType[] _allowed;
        private MailMessageSaveType _saveType;

        // Only a type the class writes: the options of another format would be ignored by its writer. (None
        // is taken, and refused by a save.)
        public MailMessageSaveType MailMessageSaveType
        {
            get => _saveType;
            set => _saveType = value == null || Array.IndexOf(_allowed, value) >= 0
                ? value
                : throw new ArgumentException($"{value} is not a save type of {GetType().Name}", nameof(value));
        }

        // Why the writer of the format cannot honour a setting as it stands (null: it honours every one):
        // an option that would read back set and change nothing is refused at the save instead.
        internal virtual string Unhonoured() => null;

        internal void CheckHonoured()
        {
            if (Unhonoured() is string why)
                throw new NotSupportedException(why);
        }

        /// <summary>New options of the class that fits the save type.</summary>
        public static SaveOptions CreateSaveOptions(MailMessageSaveType saveType)
        {
            if (saveType == null)
                throw new ArgumentNullException(nameof(saveType));
            if (saveType == MailMessageSaveType.HtmlFormat)
                return new HtmlSaveOptions();
            if (saveType == MailMessageSaveType.MHtmlFormat)
                return new MhtSaveOptions();
            if (saveType == MailMessageSaveType.EmlFormat || saveType == MailMessageSaveType.EmlxFormat)
                return new EmlSaveOptions(saveType);
            return new MsgSaveOptions(saveType);
        }

        // Fresh objects each time, so that changing one default does not change the next.
        public static EmlSaveOptions DefaultEml => new(MailMessageSaveType.EmlFormat);
        public static EmlSaveOptions DefaultEmlx => new(MailMessageSaveType.EmlxFormat);
        public static MsgSaveOptions DefaultMsg => new(MailMessageSaveType.OutlookMessageFormat);
        public static MsgSaveOptions DefaultMsgUnicode => new(MailMessageSaveType.OutlookMessageFormatUnicode);
        public static MsgSaveOptions DefaultOft => new(MailMessageSaveType.OutlookTemplateFormat);
        public static MhtSaveOptions DefaultMhtml => new();
        public static HtmlSaveOptions DefaultHtml => new();
    }

    public class EmlSaveOptions : SaveOptions
    {
        public EmlSaveOptions(MailMessageSaveType saveType)
            : base(saveType, MailMessageSaveType.EmlFormat, MailMessageSaveType.EmlxFormat)
        {
        }

        public FileCompatibilityMode FileCompatibilityMode { get; set; }
        public bool PreserveSignedContent { get; set; }
        public bool CheckBodyContentEncoding { get; set; }
        public bool PreserveEmbeddedMessageFormat { get; set; }

        // Signed content, an embedded message's format and TNEF attachments are written as read, and a
        // body's encoding is always checked; a message's line ends are its file's, never CR alone.
        internal override string Unhonoured() => FileCompatibilityMode.HasFlag(FileCompatibilityMode.AllowCrOnly)
            ? "file_compatibility_mode ALLOW_CR_ONLY is a way of reading: the model writes a message with the line " +
              "ends of its file (CR LF for a new one), and has no file of CR alone to write"
            : null;
    }

    public class MsgSaveOptions : SaveOptions
    {
        public MsgSaveOptions(MailMessageSaveType saveType)
            : base(saveType, MailMessageSaveType.OutlookMessageFormat, MailMessageSaveType.OutlookMessageFormatUnicode,
                   MailMessageSaveType.OutlookTemplateFormat)
        {
        }

        private bool? _template;

        // A mail saved so keeps its dates whether this is set or not.
        public bool PreserveOriginalDates { get; set; }
        public bool PreserveSignature { get; set; }
        // Unless set, the save type tells: an OFT is a template.
        public bool SaveAsTemplate
        {
            get => _template ?? MailMessageSaveType == MailMessageSaveType.OutlookTemplateFormat;
            set => _template = value;
        }
    }

    /// <summary>How the headers of a message are rendered in HTML and MHTML output.</summary>
    public abstract class HeadersFormattingOptions : SaveOptions
    {
        protected HeadersFormattingOptions(MailMessageSaveType saveType) : base(saveType, saveType)
        {
            _made = (DefaultPageHeaderFormat, DefaultHeaderFormat, BeforeHeadersFormat, AfterHeadersFormat);
        }

        private readonly (string Page, string Header, string Before, string After) _made;  // as the options were made

        // Whether the format options ask for the header block, which the formats and styles below shape.
        private protected abstract bool WritesHeader { get; }

        // The format options set that write addresses whole in the header block (null: none).
        private protected abstract string CompleteAddresses { get; }

        // Flags as Python names them (WriteCompleteToEmailAddress: WRITE_COMPLETE_TO_EMAIL_ADDRESS); none: null.
        private protected static string Named<T>(T flags) where T : struct, Enum =>
            flags.Equals(default(T)) ? null
                : string.Join("|", flags.ToString().Split(", ").Select(n =>
                    string.Concat(n.Select((c, i) => i > 0 && char.IsUpper(c) ? "_" + c : c.ToString()))
                        .ToUpperInvariant()));

        // The pages of the model have no page header: a format given for one would change nothing, and
        // so would the header block's formats and styles where no block is written.
        internal override string Unhonoured()
        {
            if (DefaultPageHeaderFormat != _made.Page)
                return $"default_page_header_format: the {Format} pages of the model have no page header to format";
            if (WritesHeader)
                return null;
            string shaped = !string.IsNullOrEmpty(CssStyles) ? "css_styles"
                : DefaultHeaderFormat != _made.Header ? "default_header_format"
                : BeforeHeadersFormat != _made.Before ? "before_headers_format"
                : AfterHeadersFormat != _made.After ? "after_headers_format"
                : CompleteAddresses;
            return shaped == null ? null
                : $"{shaped} shapes the header block, which the {Format} page is written without: " +
                  "ask for it with WRITE_HEADER";
        }

        private protected string Format => MailMessageSaveType == MailMessageSaveType.HtmlFormat ? "HTML" : "MHTML";

        // The page is text of the model's in UTF-8, which holds every character: no body encoding is left to check.
        private protected string Unchecked(bool check) => check
            ? $"check_body_content_encoding: the {Format} page is written in UTF-8 from the decoded text, " +
              "with no body encoding of the message to check"
            : null;

        public ContactFieldsSet RenderedContactFields { get; set; }
        public string CssStyles { get; set; }
        public string DefaultPageHeaderFormat { get; set; } = GlobalFormattingOptions.PageHeaderFormat;
        public string DefaultHeaderFormat { get; set; } = GlobalFormattingOptions.HeaderFormat;
        public string BeforeHeadersFormat { get; set; } = GlobalFormattingOptions.BeforeHeadersFormat;
        public string AfterHeadersFormat { get; set; } = GlobalFormattingOptions.AfterHeadersFormat;
        public List<string> RenderingHeaders { get; } = new();
    }

    public class HtmlSaveOptions : HeadersFormattingOptions
    {
        public HtmlSaveOptions() : base(MailMessageSaveType.HtmlFormat)
        {
        }

        public bool EmbedResources { get; set; }
        public HtmlFormatOptions HtmlFormatOptions { get; set; }
        public bool CheckBodyContentEncoding { get; set; }
        public ResourceRenderingMode ResourceRenderingMode { get; set; }

        private protected override bool WritesHeader => HtmlFormatOptions.HasFlag(HtmlFormatOptions.WriteHeader);

        private protected override string CompleteAddresses => Named(HtmlFormatOptions &
            (HtmlFormatOptions.WriteCompleteEmailAddress | HtmlFormatOptions.WriteCompleteToEmailAddress |
             HtmlFormatOptions.WriteCompleteFromEmailAddress | HtmlFormatOptions.WriteCompleteCcEmailAddress |
             HtmlFormatOptions.WriteCompleteBccEmailAddress));

        internal override string Unhonoured() => base.Unhonoured() ?? Unchecked(CheckBodyContentEncoding);
    }

    public class MhtSaveOptions : HeadersFormattingOptions
    {
        public MhtSaveOptions() : base(MailMessageSaveType.MHtmlFormat)
        {
        }

        public int Timeout { get; set; } = 3000;
        public MhtFormatOptions MhtFormatOptions { get; set; } = MhtFormatOptions.WriteHeader;
        public bool PreserveOriginalBoundaries { get; set; }
        public bool CheckBodyContentEncoding { get; set; }
        public bool SaveAttachments { get; set; } = true;
        public bool PreserveOriginalDate { get; set; } = true;
        public bool SkipInlineImages { get; set; }
        public bool SaveAllHeaders { get; set; }
        public List<string> SavedHeaders { get; } = new();

        private protected override bool WritesHeader => MhtFormatOptions.HasFlag(MhtFormatOptions.WriteHeader);

        private protected override string CompleteAddresses => Named(MhtFormatOptions &
            (MhtFormatOptions.WriteCompleteEmailAddress | MhtFormatOptions.WriteCompleteToEmailAddress |
             MhtFormatOptions.WriteCompleteFromEmailAddress | MhtFormatOptions.WriteCompleteCcEmailAddress |
             MhtFormatOptions.WriteCompleteBccEmailAddress));

        // What the page never has, a flag cannot leave out: it would change nothing.
        private string LeftOut() =>
            MhtFormatOptions.HasFlag(MhtFormatOptions.HideExtraPrintHeader)
                ? "mht_format_options HIDE_EXTRA_PRINT_HEADER: the MHTML page of the model has no print header to hide"
            : MhtFormatOptions.HasFlag(MhtFormatOptions.SkipByteOrderMarkInBody)
                ? "mht_format_options SKIP_BYTE_ORDER_MARK_IN_BODY: the MHTML page of the model is written " +
                  "without a byte-order mark, so there is none to skip"
            : null;

        internal override string Unhonoured() =>
            LeftOut() ?? base.Unhonoured() ?? Unchecked(CheckBodyContentEncoding) ??
            (Timeout != DefaultTimeout
                ? "timeout: the MHTML writer of the model fetches no resource (it writes those the message holds), " +
                  "so no time bounds it"
                : null);

        private const int DefaultTimeout = 3000;
    }

    public class ResourceHtmlRenderingEventArgs : EventArgs
    {
        public string PathToResourceFile { get; set; }
        public string Caption { get; set; }
    }

    /// <summary>The header formats that new HTML and MHTML options start from.</summary>
    public static class GlobalFormattingOptions
    {
        public static string PageHeaderFormat { get; set; } = "<div class=\"page-header\">{0}</div>";
        public static string HeaderFormat { get; set; } = "<b>{0}:</b> {1}<br/>";
        public static string BeforeHeadersFormat { get; set; } = "<div class=\"headers\">";
        public static string AfterHeadersFormat { get; set; } = "</div>";
    }

    /// <summary>What a save reports while it writes a message.</summary>
    public class ProgressEventHandlerInfo
    {
        public ProgressEventType EventType { get; set; }
        public int TotalMimePartCount { get; set; }
        public int SavedMimePartCount { get; set; }
    }
}
