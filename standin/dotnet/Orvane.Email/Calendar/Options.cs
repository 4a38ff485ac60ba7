// How appointments are written (ICS or MSG) and read, and how their text is formatted.
using System;

namespace Orvane.Email.Calendar
{
    public abstract class AppointmentSaveOptions
    {
        private protected AppointmentSaveOptions(AppointmentSaveFormat saveFormat) => SaveFormat = saveFormat;

        public AppointmentSaveFormat SaveFormat { get; }

        internal static AppointmentSaveOptions Of(AppointmentSaveFormat format) => format switch
        {
            AppointmentSaveFormat.Ics => new AppointmentIcsSaveOptions(),
            AppointmentSaveFormat.Msg => new AppointmentMsgSaveOptions(),
            _ => throw new ArgumentOutOfRangeException(nameof(format), format, "no such save format"),
        };
    }

    public class AppointmentIcsSaveOptions : AppointmentSaveOptions, IIcsOptions
    {
        private AppointmentMethodType _methodType;
        private bool _methodNamed;

        public AppointmentIcsSaveOptions() : base(AppointmentSaveFormat.Ics) { }

        public AppointmentIcsSaveOptions(AppointmentAction method) : this() => Action = method;

        public AppointmentAction Action { get; set; }
        // A product set names the calendar's PRODID; one never set leaves a loaded calendar its own.
        public string ProductId
        {
            get => _productId;
            set => (_productId, _productNamed) = (value, true);
        }
        bool IIcsOptions.ProductNamed => _productNamed;
        private string _productId = IcsConverter.ProductId;
        private bool _productNamed;
        // -1 keeps the appointment's own sequence number.
        public int SequenceId { get; set; } = -1;
        // A method type set, NONE included, names the calendar's method; one never set leaves each event its own.
        public AppointmentMethodType MethodType
        {
            get => _methodType;
            set => (_methodType, _methodNamed) = (value, true);
        }
        bool IIcsOptions.MethodNamed => _methodNamed;
        public string StartTimeZone { get; set; }
        public string EndTimeZone { get; set; }
        public bool CreateNew { get; set; }

        public static AppointmentIcsSaveOptions Default => new AppointmentIcsSaveOptions();
    }

    public class IcsSaveOptions : AppointmentSaveOptions, IIcsOptions
    {
        private AppointmentMethodType _methodType;
        private bool _methodNamed;

        public IcsSaveOptions() : base(AppointmentSaveFormat.Ics) { }

        public IcsSaveOptions(AppointmentAction method) : this() => Action = method;

        public AppointmentAction Action { get; set; }
        public string ProductId
        {
            get => _productId;
            set => (_productId, _productNamed) = (value, true);
        }
        bool IIcsOptions.ProductNamed => _productNamed;
        private string _productId = IcsConverter.ProductId;
        private bool _productNamed;
        public int SequenceId { get; set; } = -1;
        public AppointmentMethodType MethodType
        {
            get => _methodType;
            set => (_methodType, _methodNamed) = (value, true);
        }
        bool IIcsOptions.MethodNamed => _methodNamed;
        public string StartTimeZone { get; set; }
        public string EndTimeZone { get; set; }
        public bool CreateNew { get; set; }

        public static IcsSaveOptions Default => new IcsSaveOptions();
    }

    public class AppointmentMsgSaveOptions : AppointmentSaveOptions
    {
        public AppointmentMsgSaveOptions() : base(AppointmentSaveFormat.Msg) { }
    }

    public class AppointmentLoadOptions
    {
        public bool IgnoreSmtpAddressCheck { get; set; }
        // Times read as local times of this machine (zoned and UTC ones converted).
        public bool ApplyLocalTZ { get; set; }
        public bool DetectEncoding { get; set; } = true;
        // Which event of a calendar Appointment.Load reads.
        public int EventIndex { get; set; }
    }

    /// <summary>Composite format strings for the text of an appointment, {0} being the value.</summary>
    public class AppointmentFormattingOptions
    {
        public AppointmentFormattingOptions() { }

        private AppointmentFormattingOptions(bool html)
        {
            IsTextFormat = !html;
            if (!html)
                return;
            TitleFormat = "<h1>{0}</h1>";
            LocationFormat = "<p><b>Where:</b> {0}</p>";
            StartDateFormat = "<p><b>Start:</b> {0}</p>";
            EndDateFormat = "<p><b>End:</b> {0}</p>";
            TimezoneFormat = "<p><b>Time zone:</b> {0}</p>";
            OrganizerFormat = "<p><b>Organizer:</b> {0}</p>";
            DescriptionFormat = "<p>{0}</p>";
            CssStyles = "body { font-family: sans-serif; }";
        }

        public static AppointmentFormattingOptions CreateAsHtml() => new AppointmentFormattingOptions(true);

        public string DescriptionFormat { get; set; } = "{0}";
        public string OrganizerFormat { get; set; } = "Organizer: {0}";
        public string TimezoneFormat { get; set; } = "Time zone: {0}";
        public string TitleFormat { get; set; } = "{0}";
        public string LocationFormat { get; set; } = "Where: {0}";
        public string EndDateFormat { get; set; } = "End: {0}";
        public string StartDateFormat { get; set; } = "Start: {0}";
        public string CssStyles { get; set; }
        public bool IsTextFormat { get; } = true;
    }

    internal static class AppointmentText
    {
        public static string Format(Appointment a, AppointmentFormattingOptions o)
        {
            var lines = new System.Collections.Generic.List<string>();
            void Add(string format, object value)
            {
                if (format != null && value != null && (value as string) != "")
                    lines.Add(string.Format(System.Globalization.CultureInfo.InvariantCulture, format,
                                            o.IsTextFormat ? value
                                                : System.Net.WebUtility.HtmlEncode(value.ToString())));
            }
            Add(o.TitleFormat, a.Summary);
            Add(o.LocationFormat, a.Location);
            Add(o.StartDateFormat,
                a.StartDate.ToString("yyyy-MM-dd HH:mm", System.Globalization.CultureInfo.InvariantCulture));
            Add(o.EndDateFormat,
                a.EndDate.ToString("yyyy-MM-dd HH:mm", System.Globalization.CultureInfo.InvariantCulture));
            Add(o.TimezoneFormat, a.StartTimeZone);
            Add(o.OrganizerFormat, a.Organizer?.ToString());
            Add(o.DescriptionFormat, a.Description);
            if (o.IsTextFormat)
                return string.Join("\r\n", lines);
            string style = string.IsNullOrEmpty(o.CssStyles) ? "" : $"<style>{o.CssStyles}</style>";
            return $"<html><head>{style}</head><body>{string.Concat(lines)}</body></html>";
        }
    }

    /// <summary>An appointment's MSG file: the stand-in's message container holding the calendar
    /// item of the appointment, which carries the appointment's own iCalendar text.</summary>
    internal static class AppointmentMsg
    {
        public static bool IsMsg(byte[] b) => Mapi.PropertyBagFile.HasSignature(b);

        public static byte[] Write(Appointment a)
        {
            var item = Mapi.MapiCalendar.FromAppointment(a);
            var file = new System.IO.MemoryStream();
            // the appointment's own text, as carried
            Mapi.PropertyBagFile.Write(Mapi.MapiBags.AsItIs(item, false), file);
            return file.ToArray();
        }

        public static Appointment Read(byte[] b)
        {
            var message = Mapi.MapiBags.Message(Mapi.PropertyBagFile.Read(b));
            if (message.SupportedType != Mapi.MapiItemType.Calendar)
                throw new NotSupportedException(
                    $"the MSG file holds a {message.MessageClass} item, not an appointment");
            string text = Mapi.MapiCalendar.Carried(message);
            return text != null ? IcsConverter.One(text, null, 0)
                : Mapi.MapiCalendar.FromMessage(message).ToAppointment();
        }
    }
}
