using System;
using System.Collections.Generic;
using System.Linq;
using MimeKit;

namespace Orvane.Email.Messages
{
    /// <summary>
    /// The head of a loaded message in the order the file holds it. A field the model holds is written
    /// as it was read while the model's value is the one read from it; the others of the file (trace
    /// fields, duplicates, MIME-Version, the body's own fields) keep their places, so that Received and
    /// Resent- blocks stay above From and the content fields where the file has them.
    /// </summary>
    internal sealed class ReadHead
    {
        // A field of the model (its first field, or a further one: a duplicate or a merged one) by its
        // place in Own; the index of a field among the message's other headers; MIME-Version as read;
        // or a field of the body (its content type, ...) by its name and how many of that name come before it.
        private enum Kind : byte { Own, Other, Version, Content }

        private readonly record struct Field(Kind Kind, string Name, KeptField Raw, bool First, int Index);

        private readonly List<Field> _fields;
        // The model's values as read, by a field's place in Own, and which of them the file holds: one
        // small array per kept message rather than a dictionary.
        private string[] _values;  // made once the fields are read
        private int _held;

        // Address fields, whose recipients add up when one stands more than once (RFC 5322 3.6 allows
        // one, but readers merge them); of every other field of the model the first is the value.
        internal static readonly HashSet<string> Merged = new(StringComparer.OrdinalIgnoreCase)
        {
            "Reply-To", "To", "Cc", "Bcc", "Disposition-Notification-To",
        };

        // The model's fields in the order a new message writes them.
        internal static readonly string[] Own =
        {
            "From", "Sender", "Reply-To", "To", "Cc", "Bcc", "Disposition-Notification-To", "Subject", "Date",
            "Message-ID", "X-Mailer", "Importance", "X-Priority", "Priority", "X-MSMail-Priority", "Sensitivity",
        };

        private ReadHead(int fields) => _fields = new(fields);

        internal ReadHead Copy()
        {
            var copy = new ReadHead(_fields.Count);
            copy._fields.AddRange(_fields);  // a kept field is never changed
            copy._values = (string[])_values?.Clone();
            copy._held = _held;
            copy.LineFeeds = LineFeeds;
            return copy;
        }

        internal bool Holds(string field) => Place(field) is var i && i >= 0 && (_held & 1 << i) != 0;

        // Whether the file's lines end in a line feed alone: its message is written so.
        internal bool LineFeeds { get; private set; }

        // A field's place in Own; -1 for a field the model does not hold.
        internal static int Place(string field)
        {
            for (int i = 0; i < Own.Length; i++)
                if (Own[i].Equals(field, StringComparison.OrdinalIgnoreCase))
                    return i;
            return -1;
        }

        /// <summary>
        /// The head of a parsed message; other tells the fields that the message's other headers hold, in
        /// order; content: the fields of its body, which the parser takes apart from the head; data: the
        /// bytes the message was parsed from, which the message keeps (null: none).
        /// </summary>
        internal static ReadHead Of(HeaderList headers, Func<Header, bool> other, HeaderList content, byte[] data)
        {
            content ??= Empty;
            // Counted first: the list is kept with the message, at its size.
            int count = content.Count;
            Span<int> places = headers.Count <= 256 ? stackalloc int[headers.Count] : new int[headers.Count];
            for (int i = 0; i < headers.Count; i++)
                count += (places[i] = Place(headers[i].Field)) >= 0 || other(headers[i]) || IsVersion(headers[i])
                    ? 1 : 0;
            var head = new ReadHead(count);
            int others = 0, body = 0;
            for (int i = 0; i < headers.Count; i++)
            {
                Header h = headers[i];
                // The body's fields that stand before this one in the file.
                for (; body < content.Count && content[body].Offset < h.Offset; body++)
                    head.AddContent(content, body);
                int place = places[i];
                if (place >= 0)
                {
                    bool first = (head._held & 1 << place) == 0;
                    head._fields.Add(new Field(Kind.Own, Own[place], KeptField.Of(h, data), first, place));
                    head._held |= 1 << place;
                }
                else if (other(h))
                    head._fields.Add(new Field(Kind.Other, null, default, false, others++));
                else if (IsVersion(h))
                    head._fields.Add(new Field(Kind.Version, h.Field, KeptField.Of(h, data), false, -1));
            }
            for (; body < content.Count; body++)
                head.AddContent(content, body);
            int eol = data == null ? -1 : Array.IndexOf(data, (byte)'\n');
            head.LineFeeds = eol == 0 || eol > 0 && data[eol - 1] != '\r';
            return head;
        }

        private static bool IsVersion(Header h) => h.Id == HeaderId.MimeVersion;

        private static readonly HeaderList Empty = new();

        private void AddContent(HeaderList content, int i)
        {
            int before = 0;
            for (int j = 0; j < i; j++)
                before += content[j].Field.Equals(content[i].Field, StringComparison.OrdinalIgnoreCase) ? 1 : 0;
            _fields.Add(new Field(Kind.Content, content[i].Field, default, false, before));
        }

        // Whether the file has a MIME-Version field.
        internal bool HoldsVersion => _fields.Exists(f => f.Kind == Kind.Version);

        /// <summary>Notes the model's values as read, once its fields are read: those of the fields the
        /// file holds, and those the others set (a priority read from X-Priority is Importance's too).</summary>
        internal void Note(MailMessage m)
        {
            _values = new string[Own.Length];
            // The lists a message makes when first asked for are empty where the file has no field for them.
            for (int i = 0; i < Own.Length; i++)
                _values[i] = (_held & 1 << i) == 0 && Merged.Contains(Own[i]) && Own[i] != "To"
                    ? string.Empty : Value(m, Own[i]);
        }

        /// <summary>The model's own fields as the file holds them, in its order, each with its place in Own.</summary>
        // By a loop: a query would map the query library at a process's first read of a field.
        internal IEnumerable<(Header Field, int Place)> OwnFields()
        {
            foreach (Field f in _fields)
                if (f.Kind == Kind.Own)
                    yield return (f.Raw.Header, f.Index);
        }

        /// <summary>
        /// The head to write: the fields of the file in their order, each of the model's as read while its
        /// value is, else as the model writes it now; new fields of the model after the last of the file's.
        /// With content (for the whole file, null for the head alone), MIME-Version as read and the body's
        /// fields too: content gives the body's field of a name and place among those of that name
        /// (null: none now), rest the body's fields it gave none for, which follow the last of the file's.
        /// </summary>
        internal List<Header> Written(MailMessage m, Func<string, IEnumerable<Header>> own,
            Func<int, IEnumerable<Header>> other,
                                      Func<string, int, Header> content = null, Func<IEnumerable<Header>> rest = null)
        {
            // A message none of whose fields was asked for since it was read holds each as read, and
            // none that the file does not hold: it is written so unread. A field the file does not hold
            // is written where its value is no longer the one read.
            bool unread = m.HeadUnread;
            var written = new List<Header>();
            int after = 0, afterContent = -1;
            foreach (Field f in _fields)
            {
                switch (f.Kind)
                {
                    case Kind.Other:
                        written.AddRange(other(f.Index));
                        continue;
                    case Kind.Version:
                        if (content != null)
                            written.Add(f.Raw.Header);
                        continue;
                    case Kind.Content:
                        if (content == null)
                            continue;
                        if (content(f.Name, f.Index) is Header field)
                            written.Add(field);
                        afterContent = written.Count;
                        continue;
                }
                bool asRead = unread || _values[f.Index] == Value(m, f.Name);
                if (asRead || (!f.First && !Merged.Contains(f.Name)))
                    written.Add(f.Raw.Header);  // as read; a duplicate of a field of one value stays beside it
                else if (f.First)
                    written.AddRange(own(f.Name));
                after = written.Count;
            }
            var added = new List<Header>();
            for (int i = 0; i < Own.Length; i++)
                if ((_held & 1 << i) == 0 && !unread && _values[i] != Value(m, Own[i]))
                    added.AddRange(own(Own[i]));
            // The later place first, so that the earlier one stays where it is. (A list made without a
            // query, which would map the query library at a process's first save.)
            List<Header> more = afterContent >= 0 ? new List<Header>(rest()) : null;
            if (afterContent >= after && more != null)
                written.InsertRange(afterContent, more);
            written.InsertRange(after, added);
            if (afterContent < after && more != null)
                written.InsertRange(afterContent, more);
            return written;
        }

        /// <summary>
        /// A field of a loaded message kept to be written as read: its place in the file's bytes, which
        /// the message keeps anyway and which give the same field when parsed again; else a copy of it.
        /// </summary>
        internal readonly struct KeptField
        {
            private readonly byte[] _data;
            private readonly Header _copy;
            private readonly int _offset, _length;

            private KeptField(byte[] data, int offset, int length) =>
                (_data, _copy, _offset, _length) = (data, null, offset, length);

            private KeptField(Header copy) => (_data, _copy, _offset, _length) = (null, copy, 0, 0);

            /// <summary>A field of a message parsed from data (null:
            /// bytes not kept) with the default options.</summary>
            public static KeptField Of(Header h, byte[] data)
            {
                int length = h.RawField.Length + 1 + h.RawValue.Length;
                if (data != null && h.Offset is long at && at >= 0 && at <= data.Length - length &&
                    data.AsSpan((int)at, length) is var raw && raw[..h.RawField.Length].SequenceEqual(h.RawField) &&
                    raw[h.RawField.Length] == ':' && raw[(h.RawField.Length + 1)..].SequenceEqual(h.RawValue))
                {
                    // A name of letters, digits and hyphens (every field of nearly every file) and its
                    // value as they stand parse to the same field; any other name is parsed again to see.
                    var kept = new KeptField(data, (int)at, length);
                    if (IsPlainName(h.RawField) ||
                        kept.Parsed() is Header again && again.Field == h.Field &&
                            again.RawValue.AsSpan().SequenceEqual(h.RawValue))
                        return kept;
                }
                return new KeptField(h.Clone());
            }

            private static bool IsPlainName(ReadOnlySpan<byte> name)
            {
                foreach (byte b in name)
                    if (!char.IsAsciiLetterOrDigit((char)b) && b != '-')
                        return false;
                return name.Length > 0;
            }

            /// <summary>The field as read, a new one each time.</summary>
            public Header Header => _copy?.Clone() ?? Parsed() ??
                throw new InvalidOperationException("a kept field no longer parses");

            private Header Parsed() =>
                Header.TryParse(ParserOptions.Default, _data, _offset, _length, out Header h) ? h : null;
        }

        // What the model holds for one of its fields, as one comparable text.
        private static string Value(MailMessage m, string field) => Recipients(m, field) is { } recipients
            ? Listed(recipients)
            : OwnName(field) switch
            {
                "Subject" => m.Subject,
                "Date" => string.Create(HeaderText.InvariantNumbers, $"{m.Date.Ticks} {m.TimeZoneOffset.Ticks}"),
                "Message-ID" => m.MessageId,
                "X-Mailer" => m.XMailer,
                "Importance" or "X-Priority" or "Priority" or "X-MSMail-Priority" => m.Priority.ToString(),
                "Sensitivity" => m.Sensitivity.ToString(),
                _ => throw new ArgumentException(field),
            };

        // Each address and its name, one a line: asked for each field whenever a head is written, and made
        // by a loop (a query would map the query library at a process's first read).
        private static string Listed(IReadOnlyCollection<MailAddress> recipients)
        {
            if (recipients.Count == 0)
                return string.Empty;
            var text = new System.Text.StringBuilder();
            foreach (MailAddress a in recipients)
                (text.Length > 0 ? text.Append('\n') : text).Append(a.Address).Append('\t').Append(a.DisplayName);
            return text.ToString();
        }

        /// <summary>The addresses the model holds for an address field; null for any other field.</summary>
        internal static IReadOnlyCollection<MailAddress> Recipients(MailMessage m, string field) =>
            OwnName(field) switch
            {
                "From" => m.From == null ? Array.Empty<MailAddress>() : new[] { m.From },
                "Sender" => m.Sender == null ? Array.Empty<MailAddress>() : new[] { m.Sender },
                "Reply-To" => m.ReplyToList,
                "To" => m.To,
                "Cc" => m.CC,
                "Bcc" => m.Bcc,
                "Disposition-Notification-To" => m.ReadReceiptTo,
                _ => null,
            };

        /// <summary>A field of the model's by the name Own gives it, in any case; null for any other field.</summary>
        // Asked for each field whenever a head is noted or written: a switch on it makes no lowered copy of the name.
        internal static string OwnName(string field) => Place(field) is var i and >= 0 ? Own[i] : null;
    }
}
