using System;
using System.Collections.Generic;
using System.Linq;
using System.Text;
using Orvane.Email.Messages;

namespace Orvane.Email
{
    /// <summary>What format detection found.</summary>
    public sealed class FileFormatInfo
    {
        internal FileFormatInfo(FileFormatType type) => FileFormatType = type;

        public FileFormatType FileFormatType { get; }
    }

    /// <summary>One fault that EML validation found, with the line it is on (1 for the first).</summary>
    public sealed class EmlValidationError
    {
        internal EmlValidationError(int lineNumber, EmlValidationErrorType errorType, string errorMessage)
        {
            LineNumber = lineNumber;
            ErrorType = errorType;
            ErrorMessage = errorMessage;
        }

        public int LineNumber { get; }
        public EmlValidationErrorType ErrorType { get; }
        public string ErrorMessage { get; }
    }

    public class EmlValidationErrorCollection : List<EmlValidationError> { }

    /// <summary>Checks the head of a message file: field syntax,
    /// the address fields and the transfer encoding.</summary>
    internal static class EmlValidator
    {
        private static readonly HashSet<string> AddressFields = new(StringComparer.OrdinalIgnoreCase)
            { "From", "To", "Cc", "Bcc", "Reply-To", "Sender" };
        private static readonly HashSet<string> Encodings = new(StringComparer.OrdinalIgnoreCase)
            { "7bit", "8bit", "binary", "quoted-printable", "base64" };

        private const int MaxLine = 998;  // octets of a line, its CRLF not counted

        public static EmlValidationErrorCollection Validate(byte[] data)
        {
            var errors = new EmlValidationErrorCollection();
            string[] lines = Encoding.UTF8.GetString(data).Split('\n');
            var fields = new List<(string Name, string Value, int Line)>();
            string name = null, value = null;
            int fieldLine = 0, line = 0;
            bool ended = false;
            void Take()
            {
                if (name != null)
                    fields.Add((name, value, fieldLine));
                Check(errors, name, value, fieldLine);
            }
            foreach (string raw in lines)
            {
                line++;
                string text = raw.TrimEnd('\r');
                if (text.Length > 0 && (text[0] == ' ' || text[0] == '\t') && name != null)
                {
                    value += text;
                    continue;
                }
                Take();
                name = null;
                if (text.Length == 0)
                {
                    ended = line < lines.Length;
                    break;
                }
                int colon = text.IndexOf(':');
                string fieldName = colon <= 0 ? null : text.Substring(0, colon);
                if (fieldName == null || !Mime.HeaderCollection.IsFieldName(fieldName))
                {
                    // Blanks before the colon are the obsolete syntax (RFC 5322 4.5), which readers take
                    // as the field: said so, and the field checked as one.
                    bool obsolete = fieldName != null &&
                        Mime.HeaderCollection.IsFieldName(fieldName.TrimEnd(' ', '\t'));
                    errors.Add(new EmlValidationError(line, EmlValidationErrorType.MessageStructureError, obsolete
                        ? $"line {line} is a header field in the obsolete form, with blanks before its colon"
                        : $"line {line} is no header field"));
                    if (!obsolete)
                        continue;
                    fieldName = fieldName.TrimEnd(' ', '\t');
                }
                (name, value, fieldLine) = (fieldName, text.Substring(colon + 1).Trim(), line);
            }
            Take();
            // A message may be a head alone (RFC 5322 3.5): its fields' lines end, and no empty line need follow.
            if (!ended && !(data.Length > 0 && data[^1] == '\n'))
                errors.Add(new EmlValidationError(line, EmlValidationErrorType.MessageStructureError,
                                                  "the header has no end"));
            CheckHead(errors, fields, line);
            HashSet<string> boundaries = CheckBoundaries(errors, data,
                lines.Length - (data.Length > 0 && data[^1] == '\n' ? 1 : 0));
            CheckLines(errors, data, line, SevenBit(fields), boundaries);
            var sorted = new EmlValidationErrorCollection();
            sorted.AddRange(errors.OrderBy(x => x.LineNumber));  // stable: a line's errors in the order found
            return sorted;
        }

        private static bool Is(string name, string wanted) =>
            string.Equals(name, wanted, StringComparison.OrdinalIgnoreCase);

        // The fields a message holds at most one of (RFC 5322 3.6).
        private static readonly string[] Once =
            { "Date", "From", "Sender", "Reply-To", "To", "Cc", "Bcc", "Message-ID", "In-Reply-To", "References",
                "Subject" };

        // What the head as a whole must hold: one From, a readable Date, a boundary for a multipart; at
        // most one of each field that a message has once.
        private static void CheckHead(EmlValidationErrorCollection errors,
            List<(string Name, string Value, int Line)> fields, int end)
        {
            if (!fields.Any(f => Is(f.Name, "From")))
                errors.Add(new EmlValidationError(end, EmlValidationErrorType.MessageStructureError,
                    "the message has no From field"));
            foreach (string once in Once)
                foreach (var f in fields.Where(f => Is(f.Name, once)).Skip(1))
                    errors.Add(new EmlValidationError(f.Line, EmlValidationErrorType.MessageStructureError,
                                                      $"line {f.Line} is a second {once} field"));
            if (!fields.Any(f => Is(f.Name, "Date")))
                errors.Add(new EmlValidationError(end, EmlValidationErrorType.MessageStructureError,
                    "the message has no Date field"));
            foreach (var f in fields.Where(f => Is(f.Name, "Date")))
            {
                if (!DateText.TryParse(f.Value, out _) &&
                    (DateText.OutOfRange(f.Value) || !MimeKit.Utils.DateUtils.TryParse(f.Value, out _)))
                    errors.Add(new EmlValidationError(f.Line, EmlValidationErrorType.MessageStructureError,
                                                      $"'{f.Value}' is no date"));
                else if (DateText.Obsolete(f.Value) is string why)
                    errors.Add(new EmlValidationError(f.Line, EmlValidationErrorType.MessageStructureError,
                                                      $"line {f.Line} is a Date in the obsolete form, with {why}"));
            }
            // A From of more than one mailbox names the one who sent it in Sender (RFC 5322 3.6.2).
            foreach (var f in fields.Where(f => Is(f.Name, "From")).Take(1))
                if (Mailboxes(f.Value) > 1 && !fields.Any(s => Is(s.Name, "Sender")))
                    errors.Add(new EmlValidationError(f.Line, EmlValidationErrorType.MessageStructureError,
                                                      $"the From field of line {f.Line} names more than one " +
                                                      "mailbox, and the message has no Sender field naming the one " +
                                                      "who sent it"));
            foreach (var f in fields.Where(f => Is(f.Name, "Message-ID")))
                if (!MessageId.IsMatch(f.Value))
                    errors.Add(new EmlValidationError(f.Line, EmlValidationErrorType.MessageStructureError,
                                                      $"the Message-ID of line {f.Line} is no id in angle brackets " +
                                                      "(<left@right>, RFC 5322 3.6.4)"));
            foreach (var f in fields.Where(f => Is(f.Name, "Content-Type")))
                if (MimeKit.ContentType.TryParse(f.Value, out MimeKit.ContentType type) &&
                    type.IsMimeType("multipart", "*")
                    && string.IsNullOrEmpty(type.Boundary))
                    errors.Add(new EmlValidationError(f.Line, EmlValidationErrorType.MessageStructureError,
                                                      $"the multipart content type of line {f.Line} has no boundary"));
        }

        private static int Mailboxes(string value)
        {
            try
            {
                return AddressText.Items(value).Count(item => item.Trim().Length > 0);
            }
            catch (FormatException)
            {
                return 0;  // said as the field's own fault
            }
        }

        // msg-id with the comments and blanks around it.
        private static readonly System.Text.RegularExpressions.Regex MessageId = new(
            @"^[ \t]*(\([^()]*\)[ \t]*)*<[^<>\s@]+@[^<>\s]+>[ \t]*(\([^()]*\)[ \t]*)*$",
            System.Text.RegularExpressions.RegexOptions.NonBacktracking);

        // Every multipart of the message ends with its closing delimiter (RFC 2046 5.1.1), said at the
        // file's last line, where it is missing. The boundaries of the message's multiparts (inside the
        // messages it holds too) are what it gives back.
        private static HashSet<string> CheckBoundaries(EmlValidationErrorCollection errors, byte[] data, int last)
        {
            var boundaries = new HashSet<string>(StringComparer.Ordinal);
            MimeKit.MimeMessage message;
            try
            {
                message = MimeKit.MimeMessage.Load(new System.IO.MemoryStream(data, false));
            }
            catch (FormatException)
            {
                return boundaries;  // no message the parser can read: its head's faults are said above
            }
            using (message)
            {
                var groups = new Stack<MimeKit.MimeEntity>();
                if (message.Body != null)
                    groups.Push(message.Body);
                while (groups.Count > 0)
                {
                    MimeKit.MimeEntity entity = groups.Pop();
                    if (entity is MimeKit.MessagePart { Message.Body: MimeKit.MimeEntity inner })
                        groups.Push(inner);
                    if (entity is not MimeKit.Multipart group)
                        continue;
                    if (!string.IsNullOrEmpty(group.Boundary))
                    {
                        boundaries.Add(group.Boundary);
                        if (!MessageFile.Closes(data, group.Boundary))
                            errors.Add(new EmlValidationError(last, EmlValidationErrorType.MessageStructureError,
                                                              $"the multipart of boundary '{group.Boundary}' " +
                                                              "has no closing delimiter"));
                    }
                    foreach (MimeKit.MimeEntity part in group)
                        groups.Push(part);
                }
            }
            return boundaries;
        }

        // The boundary a line delimits (and whether it closes its multipart); null for a line of content.
        private static (string Boundary, bool Closes)? Delimiter(ReadOnlySpan<byte> line, HashSet<string> boundaries)
        {
            if (boundaries.Count == 0 || line.Length < 3 || line[0] != '-' || line[1] != '-')
                return null;
            string text = Encoding.Latin1.GetString(line[2..]).TrimEnd(' ', '\t');
            if (boundaries.Contains(text))
                return (text, false);
            return text.EndsWith("--", StringComparison.Ordinal) && boundaries.Contains(text[..^2])
                ? (text[..^2], true) : null;
        }

        // Whether the body is sent as 7bit: so named, or a body of one part that names no encoding
        // (RFC 2045 6.1); a multipart's parts name their own.
        private static bool SevenBit(List<(string Name, string Value, int Line)> fields)
        {
            string encoding = fields.LastOrDefault(f => Is(f.Name, "Content-Transfer-Encoding")).Value;
            if (encoding != null)
                return Is(encoding.Trim(), "7bit");
            string type = fields.LastOrDefault(f => Is(f.Name, "Content-Type")).Value;
            return !(type != null && MimeKit.ContentType.TryParse(type, out MimeKit.ContentType t) &&
                t.IsMimeType("multipart", "*"));
        }

        // Every line of the file within its length; a body sent as 7bit, and each part sent so, without
        // 8-bit bytes (the first line that holds them said for each).
        private static void CheckLines(EmlValidationErrorCollection errors, byte[] data, int headLines, bool sevenBit,
                                       HashSet<string> boundaries)
        {
            bool eightBitSeen = false;
            int line = 0;
            List<(string Name, string Value, int Line)> head = null;  // a part's head being read
            for (int start = 0; start < data.Length;)
            {
                line++;
                int eol = Array.IndexOf(data, (byte)'\n', start);
                int next = eol < 0 ? data.Length : eol + 1;
                int length = (eol < 0 ? data.Length : eol) - start;
                if (length > 0 && data[start + length - 1] == '\r')
                    length--;
                if (length > MaxLine)
                    errors.Add(new EmlValidationError(line, EmlValidationErrorType.MessageStructureError,
                                                      $"line {line} is {length} octets long, more than {MaxLine}"));
                ReadOnlySpan<byte> text = data.AsSpan(start, length);
                if (line > headLines && head != null)
                {
                    if (text.Length == 0)
                    {
                        (sevenBit, eightBitSeen, head) = (SevenBit(head), false, null);
                    }
                    else if ((text[0] == ' ' || text[0] == '\t') && head.Count > 0)
                        head[^1] = (head[^1].Name, head[^1].Value + Encoding.Latin1.GetString(text), head[^1].Line);
                    else if (text.IndexOf((byte)':') is var colon and > 0)
                        head.Add((Encoding.Latin1.GetString(text[..colon]).Trim(),
                                  Encoding.Latin1.GetString(text[(colon + 1)..]).Trim(), line));
                    start = next;
                    continue;
                }
                if (line > headLines && Delimiter(text, boundaries) is var (_, closes))
                {
                    // A part's head follows; after the last part, the epilogue is no part's.
                    (sevenBit, head) = closes ? (false, null) : (sevenBit, new List<(string, string, int)>());
                    start = next;
                    continue;
                }
                if (sevenBit && !eightBitSeen && line > headLines &&
                    data.AsSpan(start, length).IndexOfAnyInRange((byte)0x80, (byte)0xFF) >= 0)
                {
                    eightBitSeen = true;
                    errors.Add(new EmlValidationError(line, EmlValidationErrorType.TransferEncodingError,
                                                      $"line {line} holds 8-bit bytes " +
                                                      "under the 7bit transfer encoding"));
                }
                start = next;
            }
        }

        private static void Check(EmlValidationErrorCollection errors, string name, string value, int line)
        {
            if (name == null)
                return;
            if (AddressFields.Contains(name))
            {
                // Each mailbox of the field, those of a group (RFC 5322 3.4) too; an empty group names none.
                try
                {
                    foreach (string item in AddressText.Items(value))
                        if (item.Trim().Length > 0)
                            AddressText.ParseOne(item);
                }
                catch (FormatException e)
                {
                    errors.Add(new EmlValidationError(line, EmlValidationErrorType.EmailAddressError, e.Message));
                }
            }
            else if (name.Equals("Content-Transfer-Encoding", StringComparison.OrdinalIgnoreCase) &&
                !Encodings.Contains(value))
            {
                errors.Add(new EmlValidationError(line, EmlValidationErrorType.TransferEncodingError,
                                                  $"'{value}' is no transfer encoding"));
            }
        }
    }
}
