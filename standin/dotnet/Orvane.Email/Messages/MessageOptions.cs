using System;
using System.IO;
using System.Text;
using Orvane.Email.Messages;

namespace Orvane.Email
{
    /// <summary>Saving and loading with options: EMLX frames the message file with its byte count,
    /// MHTML is a document of its own, HTML its page alone, MSG the message container.</summary>
    public partial class MailMessage
    {
        // The whole is made before the file: a refusal leaves none.
        public void Save(string fileName, SaveOptions options)
        {
            if (fileName == null)
                throw new ArgumentNullException(nameof(fileName));
            var data = new MemoryStream();
            Save(data, options);
            Files.WriteAllBytes(fileName, data.ToArray());
        }

        public void Save(Stream stream, SaveOptions options)
        {
            if (stream == null)
                throw new ArgumentNullException(nameof(stream));
            MailMessageSaveType saveType = SaveTypeOf(options);
            options.CheckHonoured();
            if (saveType == MailMessageSaveType.OutlookMessageFormat ||
                saveType == MailMessageSaveType.OutlookMessageFormatUnicode
                || saveType == MailMessageSaveType.OutlookTemplateFormat)
            {
                // MSG and its templates are the stand-in's message container, written by the MAPI message
                // (a template where the options ask for one), a signed entity kept where they ask for it.
                var keep = new Mapi.MapiConversionOptions
                {
                    PreserveOriginalDates = true,
                    PreserveSignature = options is MsgSaveOptions { PreserveSignature: true },
                };
                Mapi.MapiMessage.FromMailMessage(this, keep).Save(stream, options);
                return;
            }
            if (saveType == MailMessageSaveType.HtmlFormat)
            {
                stream.Write(HtmlFile.Write(this, options as HtmlSaveOptions ?? new HtmlSaveOptions()));
                stream.Flush();
                return;
            }
            if (saveType == MailMessageSaveType.MHtmlFormat)
            {
                var data = new MemoryStream();
                MhtmlFile.ToMime(this, options as MhtSaveOptions ?? new MhtSaveOptions())
                    .WriteTo(MessageFile.Format, data);
                data.Position = 0;
                data.CopyTo(stream);
                stream.Flush();
                return;
            }
            if (saveType != MailMessageSaveType.EmlxFormat)
            {
                MessageFile.Write(this, stream);
                return;
            }
            var body = new MemoryStream();
            MessageFile.Write(this, body);
            stream.Write(Encoding.ASCII.GetBytes(body.Length + "\n"));
            body.Position = 0;
            body.CopyTo(stream);
            stream.Flush();
        }

        public static MailMessage Load(string fileName, LoadOptions options) =>
            Load(ReaderLimits.Read(fileName), options);

        public static MailMessage Load(Stream stream, LoadOptions options) => Load(ReaderLimits.Read(stream), options);

        // Read within the limits of the loader, so that a device or an endless stream is refused as it streams in.
        public static EmlValidationErrorCollection ValidateMessage(string fileName) =>
            EmlValidator.Validate(ReaderLimits.Read(fileName));

        public static EmlValidationErrorCollection ValidateMessage(Stream stream) =>
            EmlValidator.Validate(ReaderLimits.Read(stream));

        private static MailMessageSaveType SaveTypeOf(SaveOptions options)
        {
            if (options == null)
                throw new ArgumentNullException(nameof(options));
            return options.MailMessageSaveType
                ?? throw new ArgumentException("the save options name no save type", nameof(options));
        }

        private static MailMessage Load(byte[] data, LoadOptions options)
        {
            if (options == null)
                throw new ArgumentNullException(nameof(options));
            if (options.MessageFormat != MessageFormat.Emlx)
                return MessageFile.Read(data, limitsChecked: true);
            // EMLX: the first line holds the byte count of the message that follows.
            if (MessageFile.EmlxMessage(data) is not byte[] message)
                throw new FormatException("the data is no EMLX message");
            return MessageFile.Read(message);
        }
    }
}
