using System;
using System.Collections;
using System.Collections.Generic;
using System.Collections.ObjectModel;
using System.Globalization;
using System.Linq;
using System.Text;
using System.Text.RegularExpressions;
using Orvane.Email.Messages;

namespace Orvane.Email.Mime
{
    /// <summary>The parameters of a structured field: ordered, names compared without case.</summary>
    public class TrackingStringDictionary
    {
        private readonly List<KeyValuePair<string, string>> _items = new();

        internal TrackingStringDictionary() { }

        // Changed since the field was read, so that it is written anew.
        internal bool IsChanged { get; set; }

        private int Find(string key) =>
            _items.FindIndex(p => string.Equals(p.Key, key ?? throw new ArgumentNullException(nameof(key)),
                                                StringComparison.OrdinalIgnoreCase));

        public bool ContainsKey(string key) => Find(key) >= 0;

        public void Add(string key, string value)
        {
            if (ContainsKey(key))
                throw new ArgumentException($"the parameter '{key}' is already present", nameof(key));
            _items.Add(new(key, value));
            IsChanged = true;
        }

        public void Clear()
        {
            _items.Clear();
            IsChanged = true;
        }

        public void Remove(string key)
        {
            int i = Find(key);
            if (i >= 0)
                _items.RemoveAt(i);
            IsChanged = true;
        }

        public List<string> Keys => HandedCopies.Mark(_items.Select(p => p.Key).ToList(),
            "keys is a copy of the parameters' names, which an edit of it would not change: " +
            "edit the parameters themselves (add, remove, by name)");

        // A value, null when absent; setting null removes it.
        internal string this[string key]
        {
            get
            {
                int i = Find(key);
                return i < 0 ? null : _items[i].Value;
            }
            set
            {
                int i = Find(key);
                if (value == null)
                {
                    if (i >= 0)
                        _items.RemoveAt(i);
                }
                else if (i < 0)
                    _items.Add(new(key, value));
                else
                    _items[i] = new(_items[i].Key, value);
                IsChanged = true;
            }
        }

        internal IEnumerable<KeyValuePair<string, string>> Items => _items;

        /// <summary>The parameters of a field read, each set as the indexer sets it, in time linear in
        /// their number (a field may hold many).</summary>
        internal void SetAll(IEnumerable<KeyValuePair<string, string>> read)
        {
            var at = new Dictionary<string, int>(StringComparer.OrdinalIgnoreCase);
            for (int i = 0; i < _items.Count; i++)
                at.TryAdd(_items[i].Key, i);
            foreach ((string key, string value) in read)
            {
                if (at.TryGetValue(key, out int i))
                    _items[i] = new(_items[i].Key, value);
                else
                {
                    at[key] = _items.Count;
                    _items.Add(new(key, value));
                }
                IsChanged = true;
            }
        }

        internal void CopyFrom(TrackingStringDictionary other)
        {
            _items.Clear();
            _items.AddRange(other._items);
            IsChanged = other.IsChanged;
        }
    }

    /// <summary>The syntax shared by Content-Type and Content-Disposition: a value and parameters.</summary>
    internal static class FieldSyntax
    {
        // The characters of a token (RFC 2045 5.1), told by a loop: a pattern's first use maps its
        // library, and a search for any of a set of characters is compiled at its first use.
        internal static bool IsToken(string s)
        {
            if (string.IsNullOrEmpty(s))
                return false;
            foreach (char c in s)
                if (!char.IsAsciiLetterOrDigit(c) && "!#$%&'*+-.^_`|~".IndexOf(c) < 0)
                    return false;
            return true;
        }

        // "value; name=token; name="quoted"": the value and the parameters, in order, read by the
        // tokens every reader of a structured field shares, as a loaded part's field is read (comments
        // and folds are no part of a value); a segment that holds no parameter is refused.
        internal static string Parse(string text, TrackingStringDictionary into, bool subtype)
        {
            if (text == null)
                throw new ArgumentNullException(nameof(text));
            int end = ParameterText.TypeEnd(text, subtype);
            if (end < 0)
            {
                int stop = 0;
                FieldTokens.PassTo(text, ref stop, ';');
                return text[..stop].Trim();  // no type: its setter says why
            }
            for (int i = end; i < text.Length;)
            {
                int at = ++i;
                FieldTokens.PassTo(text, ref i, ';');
                string part = text[at..i];
                int blank = 0;
                FieldTokens.Skip(part, ref blank);
                if (blank < part.Length && ParameterText.Read(";" + part, 0).Count == 0)
                    throw new FormatException($"'{part.Trim()}' is no parameter of '{text}'");
            }
            foreach ((string name, string value) in ParameterText.Read(text, end))
                into[name] = value;
            into.IsChanged = false;
            return Type(text, end);
        }

        // The type (and subtype) before end, its blanks and comments passed by.
        private static string Type(string s, int end)
        {
            var type = new StringBuilder();
            for (int i = 0; i < end;)
            {
                FieldTokens.Skip(s, ref i);
                if (i >= end)
                    break;
                if (s[i] == '/')
                    (type, i) = (type.Append('/'), i + 1);
                else if (FieldTokens.Run(s, ref i, FieldTokens.MimeSpecials) is string word)
                    type.Append(word);
                else
                    break;
            }
            return type.ToString();
        }

        internal static string Format(string value, TrackingStringDictionary parameters)
        {
            var text = new StringBuilder(value);
            foreach (var p in parameters.Items)
                text.Append("; ").Append(p.Key).Append('=')
                    .Append(IsToken(p.Value) ? p.Value
                        : "\"" + p.Value.Replace("\\", "\\\\").Replace("\"", "\\\"") + "\"");
            return text.ToString();
        }

        internal static string Date(DateTime value) =>
            value.ToString("ddd, dd MMM yyyy HH:mm:ss ", CultureInfo.InvariantCulture) +
            (value.Kind == DateTimeKind.Utc ? "+0000"
                : TimeZoneInfo.Local.GetUtcOffset(value)
                    .ToString((value < value.ToUniversalTime() ? "\\-" : "\\+") + "hhmm"));

        internal static DateTime ReadDate(string text)
        {
            if (text == null)
                return DateTime.MinValue;
            if (DateTimeOffset.TryParseExact(text, "ddd, dd MMM yyyy HH:mm:ss zzz", CultureInfo.InvariantCulture,
                                             DateTimeStyles.None, out var d) ||
                DateTimeOffset.TryParse(text.Replace("+0000", "+00:00"), CultureInfo.InvariantCulture,
                                        DateTimeStyles.None, out d))
                return d.Offset == TimeSpan.Zero ? d.UtcDateTime : d.LocalDateTime;
            throw new FormatException($"'{text}' is no date");
        }
    }

    /// <summary>A Content-Type field: the media type and its parameters.</summary>
    public class ContentType
    {
        private string _mediaType;

        public ContentType() : this("application/octet-stream") { }

        public ContentType(string contentType)
        {
            string value = FieldSyntax.Parse(contentType, Parameters, subtype: true);
            MediaType = value;
            Parameters.IsChanged = false;
        }

        private ContentType(bool unchecked_) { }

        // A model part keeps the media type it was given as it is; the message file checks it.
        internal static ContentType Unchecked(string mediaType) => new ContentType(true) { _mediaType = mediaType };

        public TrackingStringDictionary Parameters { get; } = new();

        public string MediaType
        {
            get => _mediaType;
            set
            {
                string[] parts = (value ?? throw new ArgumentNullException(nameof(value))).Split('/');
                if (parts.Length != 2 || !FieldSyntax.IsToken(parts[0]) || !FieldSyntax.IsToken(parts[1]))
                    throw new FormatException($"'{value}' is no media type (type/subtype)");
                _mediaType = value;
            }
        }

        // A copy that shares nothing that can change.
        internal ContentType Copy()
        {
            var copy = Unchecked(_mediaType);
            copy.Parameters.CopyFrom(Parameters);
            return copy;
        }

        public string Boundary { get => Parameters["boundary"]; set => Parameters["boundary"] = value; }

        public string CharSet { get => Parameters["charset"]; set => Parameters["charset"] = value; }

        public string Name { get => Parameters["name"]; set => Parameters["name"] = value; }

        public override string ToString() => FieldSyntax.Format(_mediaType, Parameters);

        public override bool Equals(object obj) =>
            obj is ContentType o && string.Equals(ToString(), o.ToString(), StringComparison.OrdinalIgnoreCase);

        public override int GetHashCode() => StringComparer.OrdinalIgnoreCase.GetHashCode(ToString());
    }

    /// <summary>A Content-Disposition field: the disposition type and its parameters.</summary>
    public class ContentDisposition
    {
        private string _type;

        public ContentDisposition() : this("attachment") { }

        public ContentDisposition(string disposition)
        {
            DispositionType = FieldSyntax.Parse(disposition, Parameters, subtype: false);
            Parameters.IsChanged = false;
        }

        public TrackingStringDictionary Parameters { get; } = new();

        public string DispositionType
        {
            get => _type;
            set
            {
                if (!FieldSyntax.IsToken(value ?? throw new ArgumentNullException(nameof(value))))
                    throw new FormatException($"'{value}' is no disposition type");
                _type = value;
            }
        }

        internal ContentDisposition Copy()
        {
            var copy = new ContentDisposition(_type);
            copy.Parameters.CopyFrom(Parameters);
            return copy;
        }

        public string FileName { get => Parameters["filename"]; set => Parameters["filename"] = value; }

        public DateTime CreationDate { get => Read("creation-date"); set => Write("creation-date", value); }

        public DateTime ModificationDate { get => Read("modification-date"); set => Write("modification-date", value); }

        public DateTime ReadDate { get => Read("read-date"); set => Write("read-date", value); }

        public bool Inline
        {
            get => string.Equals(_type, "inline", StringComparison.OrdinalIgnoreCase);
            set => _type = value ? "inline" : "attachment";
        }

        // The size parameter; -1 when it is absent or no count of bytes (the parameter keeps its text).
        public long Size
        {
            get => Parameters["size"] is string s &&
                long.TryParse(s.Trim(), NumberStyles.None, CultureInfo.InvariantCulture, out long n) ? n : -1;
            set => Parameters["size"] = value < 0 ? null : value.ToString(CultureInfo.InvariantCulture);
        }

        private DateTime Read(string name) => FieldSyntax.ReadDate(Parameters[name]);

        private void Write(string name, DateTime value) =>
            Parameters[name] = value == DateTime.MinValue ? null : FieldSyntax.Date(value);

        public override string ToString() => FieldSyntax.Format(_type, Parameters);

        public override bool Equals(object obj) =>
            obj is ContentDisposition o && string.Equals(ToString(), o.ToString(), StringComparison.OrdinalIgnoreCase);

        public override int GetHashCode() => StringComparer.OrdinalIgnoreCase.GetHashCode(ToString());
    }

    /// <summary>One header field.</summary>
    public class MimeHeader
    {
        public MimeHeader(string name, string value)
        {
            Name = name ?? throw new ArgumentNullException(nameof(name));
            RawContent = value ?? throw new ArgumentNullException(nameof(value));
        }

        public string Name { get; }

        public string RawContent { get; }

        public MimeHeader Clone() => new MimeHeader(Name, RawContent);

        public override bool Equals(object obj) =>
            obj is MimeHeader o && string.Equals(Name, o.Name, StringComparison.OrdinalIgnoreCase) &&
                RawContent == o.RawContent;

        public override int GetHashCode() =>
            StringComparer.OrdinalIgnoreCase.GetHashCode(Name) ^ RawContent.GetHashCode();
    }

    /// <summary>
    /// The fields of a head in order, a name may repeat. As a collection its items are the field
    /// names, one per field; by name, the values of every field of that name.
    /// </summary>
    public class HeaderCollection : IList, IEnumerable<string>
    {
        private readonly List<(string Name, string Value)> _fields = new();

        public HeaderCollection() { }

        public HeaderCollection(HeaderCollection col)
        {
            Add(col);
        }

        // Told of every change, by an owner that keeps the fields elsewhere too.
        internal Action Changed;

        // Why an owner holds a field of the name elsewhere (null: it does not), asked before one is added
        // and said when one is asked to be removed.
        internal Func<string, string> HeldElsewhere;

        internal string WhyMissing(object name) => name is string n ? HeldElsewhere?.Invoke(n) : null;

        private void Touched() => Changed?.Invoke();

        private static bool Named(string a, string b) => string.Equals(a, b, StringComparison.OrdinalIgnoreCase);

        // Two items of the collection, field names, are the same field whatever their case (RFC 5322 1.2.2).
        internal static bool SameName(object a, object b) =>
            a is string x && b is string y ? Named(x, y) : Equals(a, b);

        private IEnumerable<string> ValuesOf(string name) =>
            _fields.Where(f => Named(f.Name, name ?? throw new ArgumentNullException(nameof(name))))
                .Select(f => f.Value);

        // Printable ASCII but ':' (RFC 5322 3.6.8), told without a pattern: a pattern's first use maps its library.
        internal static bool IsFieldName(string name) =>
            !string.IsNullOrEmpty(name) && !name.AsSpan().ContainsAnyExceptInRange('!', '~') && !name.Contains(':');

        private string Checked(string name) =>
            IsFieldName(name ?? throw new ArgumentNullException(nameof(name)))
                ? Free(name) : throw new ArgumentException($"'{name}' is no field name", nameof(name));

        // A field the owner holds elsewhere would be listed here and never written: it is refused.
        private string Free(string name) =>
            HeldElsewhere?.Invoke(name) is string why ? throw new ArgumentException(why, nameof(name)) : name;

        public string Get(int index) => _fields[index].Value;

        // The values of every field of the name, joined by commas; null when there is none.
        public string Get(string name)
        {
            var values = ValuesOf(name).ToList();
            return values.Count == 0 ? null : string.Join(",", values);
        }

        public void Add(HeaderCollection c)
        {
            var fields = (c ?? throw new ArgumentNullException(nameof(c)))._fields.ToList();
            foreach ((string name, _) in fields)
                Free(name);
            _fields.AddRange(fields);
            Touched();
        }

        public void Add(string name, string value)
        {
            _fields.Add((Checked(name), value ?? ""));
            Touched();
        }

        // As it stands: the name is not checked.
        public void Add_(string name, string value)
        {
            _fields.Add((Free(name ?? throw new ArgumentNullException(nameof(name))), value ?? ""));
            Touched();
        }

        public string GetKey(int index) => _fields[index].Name;

        public string GetDecodedValue(string name) => Get(name) is string v ? EncodedWords.Decode(v) : null;

        public string[] GetValues(string name)
        {
            var values = ValuesOf(name).ToArray();
            return values.Length == 0 ? null : values;
        }

        // Before every other field.
        public void Insert(string name, string value)
        {
            _fields.Insert(0, (Checked(name), value ?? ""));
            Touched();
        }

        // The value of the first field of the name, which keeps its place and its name as it stands (the
        // others of the name stay); a field added last where there is none.
        public void Set(string name, string value)
        {
            Checked(name);
            int at = _fields.FindIndex(f => Named(f.Name, name));
            if (at < 0)
                _fields.Add((name, value ?? ""));
            else
                _fields[at] = (_fields[at].Name, value ?? "");
            Touched();
        }

        public bool HasKeys() => _fields.Count > 0;

        // Every field of the name.
        internal void RemoveAll(string name)
        {
            if (_fields.RemoveAll(f => Named(f.Name, name)) > 0)
                Touched();
        }

        private List<string> DistinctNames() =>
            _fields.Select(f => f.Name).Distinct(StringComparer.OrdinalIgnoreCase).ToList();

        public string[] AllKeys => HandedCopies.Mark(DistinctNames().ToArray(), NamesCopied("all_keys"));

        public ReadOnlyCollection<string> Keys => HandedCopies.Mark(DistinctNames().AsReadOnly(), NamesCopied("keys"));

        private static string NamesCopied(string property) =>
            $"{property} is a copy of the names of the fields, which an edit of it would not change: " +
            "edit the headers themselves (add, set, insert, remove)";

        public int Count => _fields.Count;

        public string this[int index] => _fields[index].Name;

        // A copy of the names, so that the collection may change while they are walked.
        public IEnumerator<string> GetEnumerator()
        {
            var names = new List<string>(_fields.Count);
            foreach ((string name, _) in _fields)
                names.Add(name);
            return names.GetEnumerator();
        }

        IEnumerator IEnumerable.GetEnumerator() => GetEnumerator();

        // The collection of names: an added name is a field without a value.
        object IList.this[int index]
        {
            get => _fields[index].Name;
            set
            {
                _fields[index] = (Free((string)value ?? throw new ArgumentNullException(nameof(value))),
                    _fields[index].Value);
                Touched();
            }
        }

        bool IList.IsFixedSize => false;
        bool IList.IsReadOnly => false;
        bool ICollection.IsSynchronized => false;
        object ICollection.SyncRoot => this;

        int IList.Add(object value)
        {
            _fields.Add((Free((string)value ?? throw new ArgumentNullException(nameof(value))), ""));
            Touched();
            return _fields.Count - 1;
        }

        void IList.Clear()
        {
            _fields.Clear();
            Touched();
        }

        bool IList.Contains(object value) => _fields.Any(f => SameName(f.Name, value));
        int IList.IndexOf(object value) => _fields.FindIndex(f => SameName(f.Name, value));

        void IList.Insert(int index, object value)
        {
            _fields.Insert(index, (Free((string)value ?? throw new ArgumentNullException(nameof(value))), ""));
            Touched();
        }

        void IList.Remove(object value)
        {
            if (WhyMissing(value) is string why)
                throw new ArgumentException(why, nameof(value));
            int i = _fields.FindIndex(f => SameName(f.Name, value));
            if (i >= 0)
            {
                _fields.RemoveAt(i);
                Touched();
            }
        }

        void IList.RemoveAt(int index)
        {
            _fields.RemoveAt(index);
            Touched();
        }

        void ICollection.CopyTo(Array array, int index) => _fields.Select(f => f.Name).ToArray().CopyTo(array, index);
    }

    /// <summary>Encoded words (=?charset?B|Q?text?=) of a field value, decoded.</summary>
    internal static partial class EncodedWords
    {
        [GeneratedRegex(@"=\?([^?]+)\?([BbQq])\?([^?]*)\?=", RegexOptions.CultureInvariant)]
        private static partial Regex Word { get; }

        // Space between two encoded words is no text (RFC 2047 6.2); a word that does not decode (an
        // unknown charset, broken base64 or hex) stays as written, and so does the space beside it.
        internal static string Decode(string value)
        {
            var text = new StringBuilder(value.Length);
            int at = 0;
            bool decodedBefore = false;
            foreach (Match m in Word.Matches(value))
            {
                string decoded = DecodeWord(m);
                if (!(decodedBefore && decoded != null && string.IsNullOrWhiteSpace(value[at..m.Index])))
                    text.Append(value, at, m.Index - at);
                text.Append(decoded ?? m.Value);
                decodedBefore = decoded != null;
                at = m.Index + m.Length;
            }
            return text.Append(value, at, value.Length - at).ToString();
        }

        // Whether every "=?" of the text starts an encoded word that decodes and stands apart (whitespace
        // or the text's ends beside it), as readers decode it: such text is written as it stands.
        internal static bool WordsOnly(string value)
        {
            int at = 0;
            foreach (Match m in Word.Matches(value))
            {
                if (value.AsSpan(at, m.Index - at).IndexOf("=?") >= 0 || DecodeWord(m) == null ||
                    m.Index > 0 && !char.IsWhiteSpace(value[m.Index - 1]) ||
                    m.Index + m.Length < value.Length && !char.IsWhiteSpace(value[m.Index + m.Length]))
                    return false;
                at = m.Index + m.Length;
            }
            return value.AsSpan(at).IndexOf("=?") < 0;
        }

        private static string DecodeWord(Match m)
        {
            Encoding e = Charsets.Find(m.Groups[1].Value.Split('*')[0], EncoderFallback.ReplacementFallback,
                                       DecoderFallback.ReplacementFallback);
            if (e == null)
                return null;
            string text = m.Groups[3].Value;
            try
            {
                return Charsets.Text(char.ToUpperInvariant(m.Groups[2].Value[0]) == 'B'
                    ? Convert.FromBase64String(text) : Charsets.QDecode(text), e);
            }
            catch (FormatException)
            {
                return null;
            }
        }
    }

    /// <summary>The standard media type names.</summary>
    public static class MediaTypeNames
    {
        // The name in its canonical (lower-case) form; null when it is no type/subtype.
        public static object ParseName(string name)
        {
            string[] parts = (name ?? throw new ArgumentNullException(nameof(name))).Trim().Split('/');
            return parts.Length == 2 && FieldSyntax.IsToken(parts[0]) && FieldSyntax.IsToken(parts[1])
                ? name.Trim().ToLowerInvariant() : null;
        }

        public sealed class Application
        {
            private Application() { }
            public static string Octet => "application/octet-stream";
            public static string Pdf => "application/pdf";
            public static string Rtf => "application/rtf";
            public static string Soap => "application/soap+xml";
            public static string Zip => "application/zip";
        }

        public sealed class Image
        {
            private Image() { }
            public static string Gif => "image/gif";
            public static string Jpeg => "image/jpeg";
            public static string Tiff => "image/tiff";
            public static string Png => "image/png";
            public static string Bmp => "image/bmp";
            public static string Wmf => "image/wmf";
        }

        public sealed class Text
        {
            private Text() { }
            public static string Html => "text/html";
            public static string Plain => "text/plain";
            public static string RichText => "text/richtext";
            public static string Xml => "text/xml";
        }
    }

    /// <summary>The standard disposition type names.</summary>
    public static class DispositionTypeNames
    {
        public static string Attachment => "attachment";
        public static string Inline => "inline";
    }
}
