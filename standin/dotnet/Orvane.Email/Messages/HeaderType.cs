using System;

namespace Orvane.Email
{
    /// <summary>The name of a standard header field; header names compare without regard to case.</summary>
    public sealed class HeaderType
    {
        private readonly string _name;

        private HeaderType(string name)
        {
            _name = name;
        }

        public static HeaderType ApparentlyTo { get; } = new HeaderType("Apparently-To");
        public static HeaderType ApprovedBy { get; } = new HeaderType("Approved-By");
        public static HeaderType Bcc { get; } = new HeaderType("Bcc");
        public static HeaderType CC { get; } = new HeaderType("Cc");
        public static HeaderType DispositionNotificationTo { get; } = new HeaderType("Disposition-Notification-To");
        public static HeaderType ReturnReceiptTo { get; } = new HeaderType("Return-Receipt-To");
        public static HeaderType Comments { get; } = new HeaderType("Comments");
        public static HeaderType ContentType { get; } = new HeaderType("Content-Type");
        public static HeaderType ContentTransferEncoding { get; } = new HeaderType("Content-Transfer-Encoding");
        public static HeaderType Date { get; } = new HeaderType("Date");
        public static HeaderType From { get; } = new HeaderType("From");
        public static HeaderType FollowupTo { get; } = new HeaderType("Followup-To");
        public static HeaderType InReplyTo { get; } = new HeaderType("In-Reply-To");
        public static HeaderType MessageID { get; } = new HeaderType("Message-ID");
        public static HeaderType MIMEVersion { get; } = new HeaderType("MIME-Version");
        public static HeaderType Newsgroups { get; } = new HeaderType("Newsgroups");
        public static HeaderType Received { get; } = new HeaderType("Received");
        public static HeaderType ReturnPath { get; } = new HeaderType("Return-Path");
        public static HeaderType Sender { get; } = new HeaderType("Sender");
        public static HeaderType ReplyTo { get; } = new HeaderType("Reply-To");
        public static HeaderType Subject { get; } = new HeaderType("Subject");
        public static HeaderType To { get; } = new HeaderType("To");
        public static HeaderType References { get; } = new HeaderType("References");
        public static HeaderType XMailer { get; } = new HeaderType("X-Mailer");
        public static HeaderType XConfirmReadingTo { get; } = new HeaderType("X-Confirm-Reading-To");
        public static HeaderType Importance { get; } = new HeaderType("Importance");
        public static HeaderType Sensitivity { get; } = new HeaderType("Sensitivity");

        public static implicit operator string(HeaderType header) => header?._name;

        public static implicit operator HeaderType(string name) => name == null ? null : new HeaderType(Checked(name));

        public override string ToString() => _name;

        // A field name is printable ASCII without a colon, or it cannot be written as a header.
        private static string Checked(string name)
        {
            if (name.Length == 0)
                throw new FormatException("a header name cannot be empty");
            foreach (char c in name)
            {
                if (c <= ' ' || c > '~' || c == ':')
                    throw new FormatException($"'{name}' is not a valid header name");
            }
            return name;
        }

        public override bool Equals(object obj) =>
            obj is HeaderType other && string.Equals(_name, other._name, StringComparison.OrdinalIgnoreCase);

        public override int GetHashCode() => StringComparer.OrdinalIgnoreCase.GetHashCode(_name);
    }
}
