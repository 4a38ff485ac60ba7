using System;
using System.Collections.Generic;
using System.Text;
using System.Text.RegularExpressions;

namespace Orvane.Email
{
    /// <summary>
    /// The limits a message file is read within, of the order mail servers apply, checked in one pass
    /// over the bytes before MimeKit parses them: MimeKit's time grows with the square of one field's
    /// length, and each part costs it and the model a few kilobytes.
    /// </summary>
    internal static class ReaderLimits
    {
        public const int FieldBytes = 1 << 20;   // one header field with its folded lines
        public const int Parts = 100_000;        // the MIME parts of one message, nested ones too
        public const int Addresses = 10_000;     // the addresses of one address field

        private static readonly HashSet<string> AddressFields = new(StringComparer.OrdinalIgnoreCase)
        {
            "From", "Sender", "Reply-To", "To", "Cc", "Bcc", "Disposition-Notification-To",
            "Resent-From", "Resent-Sender", "Resent-To", "Resent-Cc", "Resent-Bcc",
        };

        private static readonly Regex BoundaryParameter =
            new(@"(?:^|;)\s*boundary\s*=\s*(?:""((?:[^""\\]|\\.)*)""|([^;\s]+))", RegexOptions.IgnoreCase | RegexOptions.CultureInvariant);

        /// <summary>Throws a FormatException naming the limit the message goes beyond.</summary>
        public static void Check(ReadOnlySpan<byte> data)
        {
            var boundaries = new HashSet<string>(StringComparer.Ordinal);
            int parts = 0;
            bool head = true;
            Field field = null;
            string type = null, encoding = null;  // of the head being read
            for (int at = 0; at < data.Length;)
            {
                bool first = at == 0;
                int eol = data[at..].IndexOf((byte)'\n');
                int next = eol < 0 ? data.Length : at + eol + 1;
                ReadOnlySpan<byte> line = data[at..next].TrimEnd("\r\n"u8);
                at = next;
                if (head)
                {
                    bool folded = line.Length > 0 && (line[0] == ' ' || line[0] == '\t') && field != null;
                    if (!folded)
                    {
                        End(field, ref type, ref encoding, boundaries);
                        field = null;
                    }
                    if (folded)
                        field.Add(line);
                    else if (line.Length > 0 && line.IndexOf((byte)':') is > 0 and var colon)
                        field = new Field(Encoding.ASCII.GetString(line[..colon]).Trim(), line[(colon + 1)..]);
                    else if (first && line.StartsWith("From "u8))
                        continue;  // an mbox "From " line, the first of the data
                    else
                    {
                        // The head ends; the body of a message part that is not encoded is a head again.
                        head = type != null && type.StartsWith("message/", StringComparison.OrdinalIgnoreCase) &&
                               encoding is null or "7bit" or "8bit" or "binary" && line.Length == 0;
                        type = encoding = null;
                    }
                    continue;
                }
                if (line.Length > 2 && line[0] == '-' && line[1] == '-' && boundaries.Count > 0)
                {
                    string b = Encoding.Latin1.GetString(line[2..]).TrimEnd(' ', '\t');
                    if (boundaries.Contains(b))
                    {
                        if (++parts > Parts)
                            throw new FormatException($"the message has more than {Parts} MIME parts, the most this reader takes");
                        head = true;
                    }
                }
            }
            End(field, ref type, ref encoding, boundaries);
        }

        private static void End(Field field, ref string type, ref string encoding, HashSet<string> boundaries)
        {
            if (field == null)
                return;
            if (field.Name.Equals("Content-Type", StringComparison.OrdinalIgnoreCase))
            {
                type = field.Text.Trim();
                Match b = BoundaryParameter.Match(type);
                if (b.Success)
                    boundaries.Add(b.Groups[1].Success ? Regex.Replace(b.Groups[1].Value, @"\\(.)", "$1") : b.Groups[2].Value);
            }
            else if (field.Name.Equals("Content-Transfer-Encoding", StringComparison.OrdinalIgnoreCase))
                encoding = field.Text.Trim().ToLowerInvariant();
        }

        // One header field as the pass reads it: its length, the text of the fields it looks into, and
        // the count of addresses of an address field.
        private sealed class Field
        {
            private readonly StringBuilder _text;
            private readonly bool _addresses;
            private long _length, _ats;

            public Field(string name, ReadOnlySpan<byte> value)
            {
                Name = name;
                _addresses = AddressFields.Contains(name);
                if (name.StartsWith("Content-", StringComparison.OrdinalIgnoreCase))
                    _text = new StringBuilder();
                _length = name.Length + 1;
                Add(value);
            }

            public string Name { get; }

            public string Text => _text?.ToString() ?? string.Empty;

            public void Add(ReadOnlySpan<byte> line)
            {
                _length += line.Length + 2;
                if (_length > FieldBytes)
                    throw new FormatException(
                        $"the header field '{Name}' is longer than {FieldBytes} bytes, the most this reader takes");
                _text?.Append(Encoding.Latin1.GetString(line));
                if (_addresses && (_ats += line.Count((byte)'@')) > Addresses)
                    throw new FormatException(
                        $"the header field '{Name}' holds more than {Addresses} addresses, the most this reader takes");
            }
        }
    }
}
