using System;
using System.Collections.Generic;
using System.Globalization;
using System.IO;
using System.Linq;
using System.Net;
using System.Text;

namespace Orvane.Email.Amp
{
    // The AMP model: each component renders its AMP element and the plain HTML that a reader
    // without AMP shows in its place.

    internal static class AmpText
    {
        public static string Escape(string text) => WebUtility.HtmlEncode(text ?? "");

        public static string Attribute(string name, string value) =>
            value == null ? "" : $" {name}=\"{Escape(value)}\"";

        public static string Flag(string name, bool on) => on ? " " + name : "";

        public static string Script(string element) =>
            $"<script async custom-element=\"{element}\" " +
            $"src=\"https://cdn.ampproject.org/v0/{element}-0.1.js\"></script>";

        public static string Layout(LayoutType layout) => layout switch
        {
            LayoutType.Nodisplay => "nodisplay",
            LayoutType.Fixed => "fixed",
            LayoutType.Responsive => "responsive",
            LayoutType.FixedHeight => "fixed-height",
            LayoutType.Fill => "fill",
            LayoutType.Container => "container",
            LayoutType.Flex => "flex-item",
            LayoutType.Intrinsic => "intrinsic",
            _ => null,  // no layout attribute: the element's own default
        };
    }

    public class AmpAttributes
    {
        public bool IsFallback { get; set; }
        public string Heigths { get; set; }
        public LayoutType Layout { get; set; }
        public string Media { get; set; }
        public bool IsNoloading { get; set; }
        public string On { get; set; }
        public bool IsPlaceHolder { get; set; }
        public string Sizes { get; set; }
        public int Width { get; set; }
        public int Height { get; set; }

        /// <summary>The attributes of an AMP element, each with its leading blank.</summary>
        public string ToAmpHtml()
        {
            var s = new StringBuilder();
            s.Append(AmpText.Attribute("layout", AmpText.Layout(Layout)));
            s.Append(Size());
            s.Append(AmpText.Attribute("heights", Heigths));
            s.Append(AmpText.Attribute("sizes", Sizes));
            s.Append(AmpText.Attribute("media", Media));
            s.Append(AmpText.Attribute("on", On));
            s.Append(AmpText.Flag("fallback", IsFallback));
            s.Append(AmpText.Flag("placeholder", IsPlaceHolder));
            s.Append(AmpText.Flag("noloading", IsNoloading));
            return s.ToString();
        }

        /// <summary>The attributes that plain HTML knows: the size.</summary>
        public string ToHtml() => Size();

        private string Size() =>
            (Width > 0 ? $" width=\"{Width}\"" : "") + (Height > 0 ? $" height=\"{Height}\"" : "");
    }

    public abstract class AmpComponent
    {
        protected AmpComponent() { }

        public AmpAttributes Attributes { get; } = new();
        public string Fallback { get; set; }
        public AmpComponent Placeholder { get; set; }

        protected AmpComponent(int width, int height)
        {
            Attributes.Width = width;
            Attributes.Height = height;
        }

        public virtual string RequiredScript => "";

        public virtual string ToAmpHtml() => "";

        /// <summary>The fallback text when one is set, else what plain HTML can show of the component.</summary>
        public virtual string ToHtml() => Fallback ?? "";

        // The inner content of an element: its placeholder element, then its fallback text.
        private protected string Extras()
        {
            string placeholder = Placeholder == null ? "" : Placeholder.ToAmpHtml();
            string fallback = Fallback == null ? "" : $"<div fallback>{AmpText.Escape(Fallback)}</div>";
            return placeholder + fallback;
        }
    }

    public class AmpImage : AmpComponent
    {
        public AmpImage(int width, int height) : base(width, height) { }

        public string Src { get; set; }
        public string Alt { get; set; }

        public bool IsValid => !string.IsNullOrEmpty(Src) && Attributes.Width > 0 && Attributes.Height > 0;

        public override string RequiredScript => "";

        public override string ToAmpHtml() => Element("amp-img", "");

        public override string ToHtml() =>
            Fallback ?? $"<img{AmpText.Attribute("src", Src)}{AmpText.Attribute("alt", Alt)}{Attributes.ToHtml()}>";

        private protected string Element(string name, string more) =>
            $"<{name}{AmpText.Attribute("src", Src)}{AmpText.Attribute("alt", Alt)}{more}{Attributes.ToAmpHtml()}>" +
            $"{Extras()}</{name}>";
    }

    public class AmpAnim : AmpImage
    {
        public AmpAnim(int width, int height) : base(width, height) { }

        public string Attribution { get; set; }

        public override string RequiredScript => AmpText.Script("amp-anim");

        public override string ToAmpHtml() => Element("amp-anim", AmpText.Attribute("attribution", Attribution));
    }

    public class AmpCarousel : AmpComponent
    {
        public AmpCarousel(int width, int height) : base(width, height) { }

        public CarouselType Type { get; set; }
        public List<AmpImage> Images { get; } = new();

        public override string RequiredScript => AmpText.Script("amp-carousel");

        public override string ToAmpHtml()
        {
            string type = Type == CarouselType.Slides ? "slides" : "carousel";
            return $"<amp-carousel type=\"{type}\"{Attributes.ToAmpHtml()}>" +
                   string.Concat(Images.Where(i => i != null).Select(i => i.ToAmpHtml())) + "</amp-carousel>";
        }

        public override string ToHtml() =>
            Fallback ?? "<div>" + string.Concat(Images.Where(i => i != null).Select(i => i.ToHtml())) + "</div>";
    }

    public class AmpAccordion : AmpComponent
    {
        public List<Section> Sections { get; } = new();
        public bool DisableSessionStates { get; set; }
        public bool ExpandSingleSection { get; set; }

        public override string RequiredScript => AmpText.Script("amp-accordion");

        public override string ToAmpHtml() =>
            "<amp-accordion" + AmpText.Flag("disable-session-states", DisableSessionStates) +
            AmpText.Flag("expand-single-section", ExpandSingleSection) + Attributes.ToAmpHtml() + ">" +
            string.Concat(Sections.Where(s => s != null).Select(s => s.ToAmpHtml())) + "</amp-accordion>";

        public override string ToHtml() =>
            Fallback ?? "<div>" + string.Concat(Sections.Where(s => s != null).Select(s => s.ToHtml())) + "</div>";
    }

    public class Section
    {
        public bool Expanded { get; set; }
        public SectionHeader Header { get; set; }
        public SectionValue Value { get; set; }

        public string ToAmpHtml() => $"<section{AmpText.Flag("expanded", Expanded)}>{Inner(true)}</section>";

        public string ToHtml() => $"<div>{Inner(false)}</div>";

        // An accordion section needs a heading: a section without one gets an empty header.
        private string Inner(bool amp)
        {
            string header = Header?.ToHtml() ?? "<header></header>";
            string value = Value == null ? "<div></div>" : amp ? Value.ToAmpHtml() : Value.ToHtml();
            return header + value;
        }
    }

    public class SectionHeader
    {
        public SectionHeader(SectionHeaderType type, string value)
        {
            Type = type;
            Value = value;
        }

        public SectionHeaderType Type { get; set; }
        public string Value { get; set; }

        internal string ToHtml()
        {
            string tag = Type == SectionHeaderType.Header ? "header"
                : "h" + ((int)Type + 1).ToString(CultureInfo.InvariantCulture);
            return $"<{tag}>{AmpText.Escape(Value)}</{tag}>";
        }
    }

    public class SectionValue
    {
        public SectionValue(object data) => Data = data;

        public object Data { get; set; }

        // A component as content renders itself; any other value is text.
        public string ToAmpHtml() => Data is AmpComponent c ? $"<div>{c.ToAmpHtml()}</div>" : Text();

        public string ToHtml() => Data is AmpComponent c ? $"<div>{c.ToHtml()}</div>" : Text();

        private string Text() =>
            $"<div>{AmpText.Escape(Convert.ToString(Data, CultureInfo.InvariantCulture))}</div>";
    }

    public class AmpFitText : AmpComponent
    {
        public AmpFitText(string value) => Value = value;

        public string Value { get; set; }
        public int MinFontSize { get; set; }
        public int MaxFontSize { get; set; }

        public override string RequiredScript => AmpText.Script("amp-fit-text");

        public override string ToAmpHtml() =>
            "<amp-fit-text" + Attributes.ToAmpHtml() +
            (MinFontSize > 0 ? $" min-font-size=\"{MinFontSize}\"" : "") +
            (MaxFontSize > 0 ? $" max-font-size=\"{MaxFontSize}\"" : "") +
            $">{AmpText.Escape(Value)}</amp-fit-text>";

        public override string ToHtml() => Fallback ?? $"<div>{AmpText.Escape(Value)}</div>";
    }

    public class AmpTimeago : AmpComponent
    {
        public AmpTimeago(DateTime dateTime) => DateTime = dateTime;

        public AmpTimeago(DateTime dateTime, int width, int height) : base(width, height) => DateTime = dateTime;

        public DateTime DateTime { get; set; }
        public string Locale { get; set; }
        public int Cutoff { get; set; }

        public override string RequiredScript => AmpText.Script("amp-timeago");

        public override string ToAmpHtml() =>
            $"<amp-timeago datetime=\"{Stamp()}\"{AmpText.Attribute("locale", Locale)}" +
            (Cutoff > 0 ? $" cutoff=\"{Cutoff}\"" : "") + $"{Attributes.ToAmpHtml()}>{Shown()}</amp-timeago>";

        public override string ToHtml() => Fallback ?? $"<time datetime=\"{Stamp()}\">{Shown()}</time>";

        private string Stamp() =>
            DateTime.Kind == DateTimeKind.Utc
                ? DateTime.ToString("yyyy-MM-dd'T'HH:mm:ss'Z'", CultureInfo.InvariantCulture)
                : DateTime.ToString("yyyy-MM-dd'T'HH:mm:ss", CultureInfo.InvariantCulture);

        private string Shown() =>
            AmpText.Escape(DateTime.ToString("d MMMM yyyy, HH:mm", CultureInfo.InvariantCulture));
    }

    public class AmpForm : AmpComponent
    {
        public List<FormField> Fieldset { get; } = new();
        public FormMethod Method { get; set; }
        public FormTarget Target { get; set; }
        public string Action { get; set; }
        public string ActionXhr { get; set; }

        public override string RequiredScript => AmpText.Script("amp-form");

        // An AMP form posts through action-xhr; a GET form keeps its action.
        public override string ToAmpHtml()
        {
            string target = Target switch { FormTarget.Top => "_top", _ => "_blank" };
            string where = Method == FormMethod.Get
                ? AmpText.Attribute("action", Action)
                : AmpText.Attribute("action-xhr", ActionXhr ?? Action);
            return $"<form method=\"{MethodName()}\"{where} target=\"{target}\"{Attributes.ToAmpHtml()}>" +
                   Fields(f => f.ToAmpHtml()) + "</form>";
        }

        public override string ToHtml() =>
            Fallback ?? $"<form method=\"{MethodName()}\"{AmpText.Attribute("action", Action ?? ActionXhr)}>" +
            Fields(f => f.ToHtml()) + "</form>";

        private string MethodName() => Method == FormMethod.Get ? "get" : "post";

        private string Fields(Func<FormField, string> render) =>
            string.Concat(Fieldset.Where(f => f != null).Select(render));
    }

    public class FormField
    {
        public FormField() { }

        public FormField(string label) => Label = label;

        public FormField(string label, string inputType) : this(label) => InputType = inputType;

        public string Label { get; set; }
        public string InputType { get; set; }
        public string Name { get; set; }
        public string Id { get; set; }
        public string Placeholder { get; set; }
        public string Value { get; set; }
        public bool IsRequired { get; set; }

        public string ToAmpHtml() => Html(true);

        public string ToHtml() => Html(false);

        // The same input either way; AMP asks a required field to say so to its validation.
        private string Html(bool amp)
        {
            string label = Label == null ? "" : $"<label{AmpText.Attribute("for", Id)}>{AmpText.Escape(Label)}</label>";
            return label + $"<input type=\"{AmpText.Escape(InputType ?? "text")}\"" + AmpText.Attribute("name", Name) +
                   AmpText.Attribute("id", Id) + AmpText.Attribute("placeholder", Placeholder) +
                   AmpText.Attribute("value", Value) + AmpText.Flag("required", IsRequired) +
                   (amp && IsRequired ? " aria-required=\"true\"" : "") + ">";
        }
    }

    public class AmpMessage : MailMessage
    {
        private readonly List<AmpComponent> _components = new();
        private string _ampHtmlBody;

        public void AddAmpComponent(AmpComponent component) =>
            _components.Add(component ?? throw new ArgumentNullException(nameof(component)));

        /// <summary>The AMP document: the one set, or one made of the components added.</summary>
        public string AmpHtmlBody
        {
            get => _ampHtmlBody ?? (_components.Count == 0 ? null : Document());
            set => _ampHtmlBody = value;
        }

        // The AMP body travels as the text/x-amp-html alternative of the message, in every save form.
        internal override IReadOnlyList<AlternateView> ViewsToWrite => AmpHtmlBody is string amp
            ? AlternateViews.Append(AlternateView.CreateAlternateViewFromString(amp, null, "text/x-amp-html")).ToList()
            : AlternateViews;

        public new void Save(Stream stream, SaveOptions options) => base.Save(stream, options);

        private string Document()
        {
            var s = new StringBuilder("<!doctype html><html \u26A14email data-css-strict><head>" +
                                      "<meta charset=\"utf-8\">");
            s.Append("<script async src=\"https://cdn.ampproject.org/v0.js\"></script>");
            foreach (string script in _components.Select(c => c.RequiredScript).Where(x => !string.IsNullOrEmpty(x))
                .Distinct())
                s.Append(script);
            s.Append("<style amp4email-boilerplate>body{visibility:hidden}</style></head><body>");
            foreach (AmpComponent c in _components)
                s.Append(c.ToAmpHtml());
            return s.Append("</body></html>").ToString();
        }
    }
}
