using System;
using System.Collections;
using System.Collections.Generic;
using System.Globalization;
using System.Linq;
using System.Text;
using Orvane.Email.Messages;

namespace Orvane.Email.Tools.Search
{
    // The query text, as the fields write it and QueryText reads it back:
    //
    //   query     := any
    //   any       := all ( "|" all )*             one of them holds (either)
    //   all       := unit ( "&" unit )*           every one holds (the builder's conditions)
    //   unit      := "(" any ")" | condition
    //   condition := Field op [ "/i" ] [ value ]  "/i": text compared without regard to case
    //   op        := "=" | "<>" | "<" | "<=" | ">" | ">=" | "contains" | "!contains" | "empty" | "!empty" | "!in"
    //   value     := "text" | null | true | false | 12 | -1.5 | 0x0aff | #2024-05-01# | #2024-05-01T10:30:00#
    //              | Type.Member | Type(5) | [ value, ... ]
    //
    // A date written without its time compares by date alone. Fields are the .NET property names of the
    // builders (Subject, From, SentDate, MessageSize, ...). MailQuery.Parse gives the tree (QueryNode), which
    // a client model evaluates against a message through an attribute reader (Matches) or turns into its
    // protocol's own search: the IMAP model walks the same tree into a MailKit SearchQuery (QueryAll to
    // And, QueryAny to Or, each QueryCondition to the SearchQuery of its field and operator).

    /// <summary>One search condition: its text, and an ordering text ("Field ASC, Field DESC").</summary>
    public class MailQuery
    {
        public MailQuery(string queryString) : this(queryString, null) { }

        public MailQuery(string queryString, string orderByString)
        {
            QueryString = queryString;
            OrderByString = orderByString;
        }

        public string QueryString { get; }
        public string OrderByString { get; }

        public bool Equals(MailQuery other) =>
            other is not null && QueryString == other.QueryString && OrderByString == other.OrderByString;

        public override bool Equals(object obj) => obj is MailQuery q && Equals(q);
        public override int GetHashCode() => HashCode.Combine(QueryString, OrderByString);
        public override string ToString() => QueryString ?? string.Empty;

        /// <summary>The condition as a tree; null when the text is empty (everything matches).</summary>
        public QueryNode Parse() => QueryText.Parse(QueryString);

        /// <summary>Whether a message matches, its attributes read by field name; a reader throws
        /// NotSupportedException for a field it cannot tell.</summary>
        public bool Matches(Func<string, object> attribute) => Parse()?.Matches(attribute) ?? true;

        public bool Matches(MailMessage message) => Matches(MessageAttributes.Of(message));

        /// <summary>The query itself, once every field it names is one the holder reads (known);
        /// else the error names the holder's fields, before any item is read.</summary>
        public MailQuery Reading(string holder, Func<string, bool> known, string fields)
        {
            foreach (string field in FieldsOf(Parse()))
                if (!known(field))
                    throw UnknownField(holder, field, fields);
            return this;
        }

        private static IEnumerable<string> FieldsOf(QueryNode node) => node switch
        {
            QueryAll all => all.Items.SelectMany(FieldsOf),
            QueryAny any => any.Items.SelectMany(FieldsOf),
            QueryCondition c => new[] { c.Field },
            _ => Array.Empty<string>(),
        };

        public static NotSupportedException UnknownField(string holder, string field, string fields) =>
            new($"{holder} has no field '{field}' that a query can read; its fields are {fields}");

        /// <summary>The ordering as (field, ascending) pairs, in order.</summary>
        public IReadOnlyList<(string Field, bool Ascending)> Ordering() =>
            (OrderByString ?? string.Empty)
                .Split(',', StringSplitOptions.RemoveEmptyEntries | StringSplitOptions.TrimEntries)
                .Select(x => x.Split(' ', StringSplitOptions.RemoveEmptyEntries))
                .Select(x => (x[0], x.Length < 2 || !x[1].Equals("DESC", StringComparison.OrdinalIgnoreCase)))
                .ToList();
    }

    /// <summary>The attributes of a message that a query can read, by the fields' names: what a client or
    /// storage model evaluates a query against when it holds the whole message.</summary>
    public static class MessageAttributes
    {
        public static Func<string, object> Of(MailMessage m) => field => field switch
        {
            "Subject" => m.Subject,
            "From" => AddressValues.Of(m.From),
            "To" => AddressValues.Of(m.To),
            "Cc" => AddressValues.Of(m.CC),
            "Bcc" => AddressValues.Of(m.Bcc),
            "Body" => string.IsNullOrEmpty(m.Body) ? m.HtmlBodyText : m.Body,
            // The text anywhere: the head's fields the model holds and the body.
            "Text" => string.Join("\n", new[] { m.Subject, m.From?.ToString(), m.To.ToString(), m.CC.ToString(),
                                                 string.IsNullOrEmpty(m.Body) ? m.HtmlBodyText : m.Body }),
            "SentDate" => m.Date == DateTime.MinValue ? null : HeaderText.Shown(m.Date, m.TimeZoneOffset),
            "MessageId" => m.MessageId,
            _ => throw MailQuery.UnknownField("a message", field, Fields),
        };

        internal const string Fields = "Subject, From, To, Cc, Bcc, Body, Text, SentDate and MessageId";
    }

    /// <summary>An address field as a query reads it. A condition holds for the field when it holds for
    /// the field's whole text or for one of its addresses: the mailbox, the display name or both as
    /// written, so that <c>From = "ann@example.test"</c> finds "Ann &lt;ann@example.test&gt;" too.
    /// Ordering and emptiness take the whole text.</summary>
    public sealed class AddressValues
    {
        private readonly List<string> _candidates;

        // text: the field's whole text where the holder shows it otherwise (a storage's display list);
        // emptyAs: what the field reads as when it holds no address (a missing sender is null, an empty
        // list the empty text), as the field's text alone read before.
        public AddressValues(IEnumerable<(string Name, string Address)> addresses, string text = null,
            string emptyAs = "")
        {
            var shown = new List<string>();
            _candidates = new List<string>();
            foreach (var (name, address) in addresses)
            {
                bool named = !string.IsNullOrEmpty(name) && name != address;
                bool hasAddress = !string.IsNullOrEmpty(address);
                string written = named && hasAddress ? $"\"{name}\" <{address}>" : named ? name : address;
                if (string.IsNullOrEmpty(written))
                    continue;
                shown.Add(written);
                _candidates.Add(written);
                if (named && hasAddress)
                    _candidates.AddRange(new[] { name, address });
            }
            Text = text ?? string.Join(", ", shown);
            if (shown.Count == 0)
                _candidates.Add(string.IsNullOrEmpty(Text) ? emptyAs : Text);
            else if (shown.Count > 1 || Text != shown[0])
                _candidates.Insert(0, Text);
        }

        public static AddressValues Of(MailAddress a) =>
            new(a == null ? Array.Empty<(string, string)>() : new[] { (a.DisplayName, a.Address) }, emptyAs: null);

        public static AddressValues Of(IEnumerable<MailAddress> list) =>
            new(list.Select(a => (a.DisplayName, a.Address)));

        /// <summary>A MAPI message's recipients of one type, its display list (names) as the whole text.</summary>
        public static AddressValues Of(Mapi.MapiMessage m, Mapi.MapiRecipientType type, string shown) =>
            new(m.Recipients.Where(r => r != null && r.RecipientType == type)
                .Select(r => (r.DisplayName, r.EmailAddress)), shown);

        /// <summary>The field's text, as its addresses are written one after another.</summary>
        public string Text { get; }

        /// <summary>What a condition is tried on: the whole text, then each address's forms.</summary>
        public IReadOnlyList<string> Candidates => _candidates;

        public bool IsEmpty => Text.Length == 0;

        public override string ToString() => Text;
    }

    /// <summary>A node of a parsed query.</summary>
    public abstract class QueryNode
    {
        public abstract bool Matches(Func<string, object> attribute);
    }

    /// <summary>Every item holds.</summary>
    public sealed class QueryAll : QueryNode
    {
        public QueryAll(IReadOnlyList<QueryNode> items) => Items = items;
        public IReadOnlyList<QueryNode> Items { get; }
        public override bool Matches(Func<string, object> attribute) => Items.All(x => x.Matches(attribute));
    }

    /// <summary>One item at least holds.</summary>
    public sealed class QueryAny : QueryNode
    {
        public QueryAny(IReadOnlyList<QueryNode> items) => Items = items;
        public IReadOnlyList<QueryNode> Items { get; }
        public override bool Matches(Func<string, object> attribute) => Items.Any(x => x.Matches(attribute));
    }

    /// <summary>An enumeration value as the query text names it: its type's simple name and a member
    /// name, or a number where no member has the value.</summary>
    public sealed record EnumLiteral(string Type, string Member, long Value);

    /// <summary>Field, operator and value. Values are string, long, double, bool, byte[], DateTime (with
    /// ByDate), EnumLiteral, a list of values, or null.</summary>
    public sealed class QueryCondition : QueryNode
    {
        public QueryCondition(string field, string op, bool ignoreCase, object value, bool byDate)
        {
            Field = field;
            Operator = op;
            IgnoreCase = ignoreCase;
            Value = value;
            ByDate = byDate;
        }

        public string Field { get; }
        public string Operator { get; }
        public bool IgnoreCase { get; }
        public object Value { get; }
        public bool ByDate { get; }

        public override bool Matches(Func<string, object> attribute)
        {
            object a = attribute(Field);
            switch (Operator)
            {
                case "empty": return IsEmpty(a);
                case "!empty": return !IsEmpty(a);
                case "contains": return Each(a).Any(x => Text(x).Contains(Text(Value), Comparison));
                case "!contains": return !Each(a).Any(x => Text(x).Contains(Text(Value), Comparison));
                case "!in": return !((IEnumerable<object>)Value).Any(v => Each(a).Any(x => Compare(x, v) == 0));
                case "=": return Each(a).Any(x => Compare(x, Value) == 0);
                case "<>": return !Each(a).Any(x => Compare(x, Value) == 0);
            }
            int c = Compare(a, Value);
            return Operator switch { "<" => c < 0, "<=" => c <= 0, ">" => c > 0, ">=" => c >= 0, _ => false };
        }

        private StringComparison Comparison =>
            IgnoreCase ? StringComparison.OrdinalIgnoreCase : StringComparison.Ordinal;

        // What an equality or containment is tried on: an address field's forms, else the value itself.
        private static IEnumerable<object> Each(object a) => a is AddressValues list ? list.Candidates : new[] { a };

        private static bool IsEmpty(object a) => a switch
        {
            null => true,
            AddressValues list => list.IsEmpty,
            string s => s.Length == 0,
            byte[] b => b.Length == 0,
            _ => false,
        };

        private static string Text(object v) => v switch
        {
            null => string.Empty,
            string s => s,
            byte[] b => Encoding.UTF8.GetString(b),
            _ => Convert.ToString(v, CultureInfo.InvariantCulture),
        };

        // Ordering of an attribute against a value; a null attribute orders before any value.
        private int Compare(object a, object v)
        {
            if (a is AddressValues list)
                a = list.Candidates[0];
            if (a is null || v is null)
                return a is null ? (v is null ? 0 : -1) : 1;
            switch (v)
            {
                case string s when a is byte[] bytes:
                    return Bytes(bytes, Encoding.UTF8.GetBytes(s));
                case string s:
                    return string.Compare(Text(a), s, Comparison);
                case byte[] b:
                    return Bytes(a as byte[] ?? Encoding.UTF8.GetBytes(Text(a)), b);
                case bool b:
                    return Convert.ToBoolean(a, CultureInfo.InvariantCulture).CompareTo(b);
                // A date as its field shows it is compared by the day it shows there, as IMAP's SENTBEFORE
                // and its kin compare (RFC 3501), and with a time by its instant.
                case DateTime d when a is DateTimeOffset shown:
                    return ByDate ? shown.DateTime.Date.CompareTo(d.Date) : shown.UtcDateTime.CompareTo(d);
                case DateTime d:
                    DateTime x = Convert.ToDateTime(a, CultureInfo.InvariantCulture);
                    return ByDate ? x.Date.CompareTo(d.Date) : x.CompareTo(d);
                case EnumLiteral e when a is Enum ae:
                    bool same = ae.GetType().Name == e.Type &&
                                (e.Member != null ? ae.ToString() == e.Member
                                    : Convert.ToInt64(ae, CultureInfo.InvariantCulture) == e.Value);
                    return same ? 0 : 1;
                case EnumLiteral e when e.Member == null:
                    return Convert.ToInt64(a, CultureInfo.InvariantCulture).CompareTo(e.Value);
                case double d:
                    return Convert.ToDouble(a, CultureInfo.InvariantCulture).CompareTo(d);
                case long n:
                    if (a is Enum) return Convert.ToInt64(a, CultureInfo.InvariantCulture).CompareTo(n);
                    return a is double or float ? Convert.ToDouble(a, CultureInfo.InvariantCulture).CompareTo(n)
                                                : Convert.ToInt64(a, CultureInfo.InvariantCulture).CompareTo(n);
            }
            throw new NotSupportedException($"a query cannot compare {a.GetType().Name} with {v.GetType().Name}");
        }

        private static int Bytes(byte[] a, byte[] b) => a.AsSpan().SequenceCompareTo(b);
    }

    /// <summary>Writes query values and reads query texts back into trees.</summary>
    public static class QueryText
    {
        public static string Quote(string s) =>
            s == null ? "null" : "\"" + s.Replace("\\", "\\\\").Replace("\"", "\\\"") + "\"";

        public static string Date(DateTime d, DateComparisonType type) =>
            type == DateComparisonType.ByDate
                ? "#" + d.ToString("yyyy-MM-dd", CultureInfo.InvariantCulture) + "#"
                : "#" + d.ToString("yyyy-MM-ddTHH:mm:ss.FFFFFFF", CultureInfo.InvariantCulture) + "#";

        public static string Bytes(byte[] b) => b == null ? "null" : "0x" + Convert.ToHexString(b).ToLowerInvariant();

        public static string Number(double d)
        {
            string s = d.ToString("R", CultureInfo.InvariantCulture);
            return double.IsFinite(d) && !s.Contains('.') && !s.Contains('E') ? s + ".0" : s;
        }

        public static string Enum(Enum e)
        {
            if (e == null)
                return "null";
            Type t = e.GetType();
            long v = Convert.ToInt64(e, CultureInfo.InvariantCulture);
            return System.Enum.IsDefined(t, e) ? $"{t.Name}.{System.Enum.GetName(t, e)}" : $"{t.Name}({v})";
        }

        /// <summary>Any value that a query can hold: what a Python iterable hands over among them.</summary>
        public static string Value(object v) => v switch
        {
            null => "null",
            string s => Quote(s),
            bool b => b ? "true" : "false",
            Enum e => Enum(e),
            byte[] b => Bytes(b),
            double or float => Number(Convert.ToDouble(v, CultureInfo.InvariantCulture)),
            sbyte or byte or short or ushort or int or uint or long =>
                Convert.ToInt64(v, CultureInfo.InvariantCulture).ToString(CultureInfo.InvariantCulture),
            ulong u => u.ToString(CultureInfo.InvariantCulture),
            DateTime d => Date(d, DateComparisonType.ByDateTime),
            IEnumerable items => "[" + string.Join(", ", items.Cast<object>().Select(Value)) + "]",
            _ => throw new ArgumentException($"a value of type {v.GetType().Name} cannot stand in a query"),
        };

        public static QueryNode Parse(string text)
        {
            if (string.IsNullOrWhiteSpace(text))
                return null;
            var r = new Reader(text);
            QueryNode node = r.Any();
            r.Skip();
            if (!r.End)
                throw r.Fault("an operator or the end");
            return node;
        }

        private sealed class Reader
        {
            private static readonly string[] Operators =
                { "!contains", "contains", "!empty", "empty", "!in", "<>", "<=", ">=", "=", "<", ">" };

            // No builder writes more than a few levels; the bound keeps a hostile text off the stack.
            internal const int MaxDepth = 256;

            private readonly string _t;
            private int _i;
            private int _depth;
            private string _field;   // the condition being read, named when its value cannot be

            public Reader(string text) => _t = text;

            private void Enter()
            {
                if (++_depth > MaxDepth)
                    throw new FormatException($"query text nests deeper than {MaxDepth} levels at {_i}");
            }

            public bool End => _i >= _t.Length;

            public FormatException Fault(string expected) =>
                new FormatException($"query text '{_t}': {expected} expected at {_i}");

            // A value that is read but cannot be taken: named with its field and where it starts.
            private FormatException Unreadable(string literal, int start, string reason)
            {
                string shown = literal.Length <= 40 ? literal : literal.Substring(0, 40) + "...";
                return new FormatException($"query text '{_t}': the value of {_field} at {start}, '{shown}', {reason}");
            }

            public void Skip()
            {
                while (_i < _t.Length && char.IsWhiteSpace(_t[_i]))
                    _i++;
            }

            private bool Take(string s)
            {
                Skip();
                if (string.CompareOrdinal(_t, _i, s, 0, s.Length) != 0)
                    return false;
                _i += s.Length;
                return true;
            }

            public QueryNode Any()
            {
                var items = new List<QueryNode> { All() };
                while (Take("|"))
                    items.Add(All());
                return items.Count == 1 ? items[0] : new QueryAny(items);
            }

            private QueryNode All()
            {
                var items = new List<QueryNode> { Unit() };
                while (Take("&"))
                    items.Add(Unit());
                return items.Count == 1 ? items[0] : new QueryAll(items);
            }

            private QueryNode Unit()
            {
                if (Take("("))
                {
                    Enter();
                    QueryNode inner = Any();
                    if (!Take(")"))
                        throw Fault("')'");
                    _depth--;
                    return inner;
                }
                string field = _field = Name();
                Skip();
                string op = Operators.FirstOrDefault(o => string.CompareOrdinal(_t, _i, o, 0, o.Length) == 0)
                            ?? throw Fault("a comparison");
                _i += op.Length;
                bool ignoreCase = Take("/i");
                if (op is "empty" or "!empty")
                    return new QueryCondition(field, op, ignoreCase, null, false);
                object value = Value(out bool byDate);
                if (op == "!in" && value is not List<object>)
                    throw Fault("a list");
                return new QueryCondition(field, op, ignoreCase, value, byDate);
            }

            private string Name()
            {
                Skip();
                int start = _i;
                while (_i < _t.Length && (char.IsLetterOrDigit(_t[_i]) || _t[_i] == '_'))
                    _i++;
                if (start == _i)
                    throw Fault("a field name");
                return _t.Substring(start, _i - start);
            }

            private object Value(out bool byDate)
            {
                byDate = false;
                Skip();
                if (End)
                    throw Fault("a value");
                char c = _t[_i];
                if (c == '"')
                    return Quoted();
                if (c == '#')
                    return DateValue(out byDate);
                if (c == '[')
                    return ListValue();
                if (Take("0x"))
                    return HexValue();
                if (c == '-' || char.IsDigit(c))
                    return NumberValue();
                return WordValue();
            }

            // A date between two '#', by date alone when it has no time.
            private object DateValue(out bool byDate)
            {
                int end = _t.IndexOf('#', _i + 1);
                if (end < 0)
                    throw Fault("'#'");
                int start = _i;
                string d = _t.Substring(_i + 1, end - _i - 1);
                _i = end + 1;
                byDate = !d.Contains('T');
                return DateTime.TryParse(d, CultureInfo.InvariantCulture, DateTimeStyles.None, out DateTime date)
                    ? date : throw Unreadable("#" + d + "#", start, "is no date");
            }

            // A list of values between '[' and ']'.
            private object ListValue()
            {
                _i++;
                Enter();
                var items = new List<object>();
                if (!Take("]"))
                {
                    do
                        items.Add(Value(out _));
                    while (Take(","));
                    if (!Take("]"))
                        throw Fault("']'");
                }
                _depth--;
                return items;
            }

            // Bytes as hex digits after '0x'.
            private object HexValue()
            {
                int start = _i;
                while (_i < _t.Length && Uri.IsHexDigit(_t[_i]))
                    _i++;
                if ((_i - start) % 2 != 0)
                    throw Unreadable("0x" + _t.Substring(start, _i - start), start - 2,
                        "has an odd number of hex digits");
                return Convert.FromHexString(_t.AsSpan(start, _i - start));
            }

            // A number: a whole one of 64 bits, or with a point or an exponent a double.
            private object NumberValue()
            {
                int start = _i++;
                while (_i < _t.Length && (char.IsLetterOrDigit(_t[_i]) || _t[_i] is '.' or '-' or '+'))
                    _i++;
                string n = _t.Substring(start, _i - start);
                if (n.Contains('.') || n.Contains('E') || n.Contains('e'))
                    return double.TryParse(n, NumberStyles.Float, CultureInfo.InvariantCulture, out double d)
                        ? d : throw Unreadable(n, start, "is no number");
                return long.TryParse(n, NumberStyles.AllowLeadingSign, CultureInfo.InvariantCulture, out long whole)
                    ? whole : throw Unreadable(n, start, "is no whole number of 64 bits");
            }

            // A word: null, true, false, NaN, Infinity, or a member of an enumeration (by name, or by its
            // type and number).
            private object WordValue()
            {
                int at = _i;
                string word = Name();
                switch (word)
                {
                    case "null": return null;
                    case "true": return true;
                    case "false": return false;
                    case "NaN": return double.NaN;
                    case "Infinity": return double.PositiveInfinity;
                }
                if (Take("("))
                {
                    Enter();
                    object n = Value(out _);
                    _depth--;
                    if (!Take(")") || n is not long number)
                        throw Fault("an enumeration value");
                    return new EnumLiteral(word, null, number);
                }
                if (!Take("."))
                    throw Unreadable(word, at, $"is no value: a text is written in quotes (\"{word}\"), a member of an "
                                               + "enumeration after its type's name (MapiImportance.High)");
                return new EnumLiteral(word, Name(), 0);
            }

            private string Quoted()
            {
                var s = new StringBuilder();
                for (_i++; _i < _t.Length; _i++)
                {
                    char c = _t[_i];
                    if (c == '"')
                    {
                        _i++;
                        return s.ToString();
                    }
                    if (c == '\\' && _i + 1 < _t.Length)
                        c = _t[++_i];
                    s.Append(c);
                }
                throw Fault("'\"'");
            }
        }
    }

    // ---- fields and the builder --------------------------------------------------------------------

    /// <summary>One attribute of a message, by name, within the builder that keeps its conditions.</summary>
    public class QueryField
    {
        public QueryField(MailQueryBuilder builder, string name)
        {
            Builder = builder;
            Name = name;
        }

        protected internal MailQueryBuilder Builder { get; }
        protected internal string Name { get; }

        /// <summary>A condition on this field ("Field op value"), kept by the builder.</summary>
        protected internal MailQuery Condition(string op, string value)
        {
            var q = new MailQuery(value == null ? $"{Name} {op}" : $"{Name} {op} {value}");
            Builder?.Add(q);
            return q;
        }

        public override string ToString() => Name;
    }

    public class ComparisonField : QueryField
    {
        public ComparisonField(MailQueryBuilder builder, string name) : base(builder, name) { }

        public void OrderBy(bool ascending) => Builder?.Order(Name, ascending);
    }

    public class StringComparisonField : ComparisonField
    {
        public StringComparisonField(MailQueryBuilder builder, string name) : base(builder, name) { }

        public MailQuery Contains(string value) => Contains(value, false);
        public MailQuery Contains(string value, bool ignoreCase) =>
            Condition(Op("contains", ignoreCase), QueryText.Quote(value));
        public MailQuery NotContains(string value) => NotContains(value, false);
        public MailQuery NotContains(string value, bool ignoreCase) =>
            Condition(Op("!contains", ignoreCase), QueryText.Quote(value));
        public MailQuery Equals(string value) => Equals(value, false);
        public MailQuery Equals(string value, bool ignoreCase) =>
            Condition(Op("=", ignoreCase), QueryText.Quote(value));
        public MailQuery NotEquals(string value) => NotEquals(value, false);
        public MailQuery NotEquals(string value, bool ignoreCase) =>
            Condition(Op("<>", ignoreCase), QueryText.Quote(value));
        public MailQuery Empty() => Condition("empty", null);
        public MailQuery NotEmpty() => Condition("!empty", null);

        private static string Op(string op, bool ignoreCase) => ignoreCase ? op + "/i" : op;
    }

    public class DateComparisonField : ComparisonField
    {
        public DateComparisonField(MailQueryBuilder builder, string name) : base(builder, name) { }

        // Without a comparison type the date alone counts, as mail servers search.
        public MailQuery Before(DateTime value) => Before(value, DateComparisonType.ByDate);
        public MailQuery Before(DateTime value, DateComparisonType comparisonType) =>
            Condition("<", QueryText.Date(value, comparisonType));
        public MailQuery BeforeOrEqual(DateTime value) => BeforeOrEqual(value, DateComparisonType.ByDate);
        public MailQuery BeforeOrEqual(DateTime value, DateComparisonType comparisonType) =>
            Condition("<=", QueryText.Date(value, comparisonType));
        public MailQuery Since(DateTime value) => Since(value, DateComparisonType.ByDate);
        public MailQuery Since(DateTime value, DateComparisonType comparisonType) =>
            Condition(">=", QueryText.Date(value, comparisonType));
        public MailQuery Greater(DateTime value) => Greater(value, DateComparisonType.ByDate);
        public MailQuery Greater(DateTime value, DateComparisonType comparisonType) =>
            Condition(">", QueryText.Date(value, comparisonType));
        public MailQuery On(DateTime value) => On(value, DateComparisonType.ByDate);
        public MailQuery On(DateTime value, DateComparisonType comparisonType) =>
            Condition("=", QueryText.Date(value, comparisonType));
        public MailQuery NotOn(DateTime value) => NotOn(value, DateComparisonType.ByDate);
        public MailQuery NotOn(DateTime value, DateComparisonType comparisonType) =>
            Condition("<>", QueryText.Date(value, comparisonType));
    }

    public class BoolComparisonField : ComparisonField
    {
        public BoolComparisonField(MailQueryBuilder builder, string name) : base(builder, name) { }

        public MailQuery Equals(bool value) => Condition("=", QueryText.Value(value));
        public MailQuery NotEquals(bool value) => Condition("<>", QueryText.Value(value));
    }

    public class BinaryComparisonField : ComparisonField
    {
        public BinaryComparisonField(MailQueryBuilder builder, string name) : base(builder, name) { }

        public MailQuery Equals(byte[] value) => Condition("=", QueryText.Bytes(value));
        public MailQuery Equals(string value) => Condition("=", QueryText.Quote(value));
        public MailQuery NotEquals(byte[] value) => Condition("<>", QueryText.Bytes(value));
        public MailQuery NotEquals(string value) => Condition("<>", QueryText.Quote(value));
    }

    public class LongComparisonField : ComparisonField
    {
        public LongComparisonField(MailQueryBuilder builder, string name) : base(builder, name) { }

        public MailQuery Equals(long value) => Condition("=", QueryText.Value(value));
        public MailQuery NotEquals(long value) => Condition("<>", QueryText.Value(value));
        public MailQuery Less(long value) => Condition("<", QueryText.Value(value));
        public MailQuery Greater(long value) => Condition(">", QueryText.Value(value));
        public MailQuery LessOrEqual(long value) => Condition("<=", QueryText.Value(value));
        public MailQuery GreaterOrEqual(long value) => Condition(">=", QueryText.Value(value));
    }

    public class DoubleComparisonField : ComparisonField
    {
        public DoubleComparisonField(MailQueryBuilder builder, string name) : base(builder, name) { }

        public MailQuery Equals(double value) => Condition("=", QueryText.Number(value));
        public MailQuery NotEquals(double value) => Condition("<>", QueryText.Number(value));
        public MailQuery Less(double value) => Condition("<", QueryText.Number(value));
        public MailQuery Greater(double value) => Condition(">", QueryText.Number(value));
        public MailQuery LessOrEqual(double value) => Condition("<=", QueryText.Number(value));
        public MailQuery GreaterOrEqual(double value) => Condition(">=", QueryText.Number(value));
    }

    public class IntComparisonField : ComparisonField
    {
        public IntComparisonField(MailQueryBuilder builder, string name) : base(builder, name) { }

        public MailQuery Equals(int value) => Condition("=", QueryText.Value(value));
        public MailQuery NotEquals(int value) => Condition("<>", QueryText.Value(value));
        public MailQuery Less(int value) => Condition("<", QueryText.Value(value));
        public MailQuery Greater(int value) => Condition(">", QueryText.Value(value));
        public MailQuery LessOrEqual(int value) => Condition("<=", QueryText.Value(value));
        public MailQuery GreaterOrEqual(int value) => Condition(">=", QueryText.Value(value));
    }

    public class EnumComparisonField : ComparisonField
    {
        public EnumComparisonField(MailQueryBuilder builder, string name) : base(builder, name) { }

        public MailQuery Equals(Enum value) =>
            Condition("=", QueryText.Enum(value ?? throw new ArgumentNullException(nameof(value))));
        public MailQuery NotEquals(Enum value) =>
            Condition("<>", QueryText.Enum(value ?? throw new ArgumentNullException(nameof(value))));

        // The items are read here, once: a Python iterable is not kept past the call.
        public MailQuery NotIn(IEnumerable values) =>
            Condition("!in",
                QueryText.Value((values ?? throw new ArgumentNullException(nameof(values))).Cast<object>().ToList()));
    }

    /// <summary>Hands out fields of the common message attributes and keeps every condition they make,
    /// until GetQuery joins them: each must hold; Or puts two of them in the place of either one.</summary>
    public class MailQueryBuilder
    {
        private readonly List<MailQuery> _conditions = new();
        private readonly List<(string Field, bool Ascending)> _order = new();

        public MailQueryBuilder() : this("utf-8") { }
        public MailQueryBuilder(string defaultEncoding) => DefaultEncoding = defaultEncoding;

        public StringComparisonField To => new(this, "To");
        public StringComparisonField Text => new(this, "Text");
        public StringComparisonField Bcc => new(this, "Bcc");
        public StringComparisonField Body => new(this, "Body");
        public StringComparisonField Cc => new(this, "Cc");
        public StringComparisonField From => new(this, "From");
        public StringComparisonField Subject => new(this, "Subject");
        public string DefaultEncoding { get; }
        public DateComparisonField InternalDate => new(this, "InternalDate");
        public DateComparisonField SentDate => new(this, "SentDate");

        public MailQuery Or(MailQuery query1, MailQuery query2)
        {
            if (query1 == null)
                throw new ArgumentNullException(nameof(query1));
            if (query2 == null)
                throw new ArgumentNullException(nameof(query2));
            Remove(query1);
            Remove(query2);
            return Add(new MailQuery($"{Operand(query1, false)} | {Operand(query2, false)}"));
        }

        public MailQuery GetQuery()
        {
            string text = string.Join(" & ", _conditions.Select(q => Operand(q, true)));
            string order = _order.Count == 0 ? null
                : string.Join(", ", _order.Select(o => o.Field + (o.Ascending ? " ASC" : " DESC")));
            return new MailQuery(text, order);
        }

        protected internal MailQuery Add(MailQuery query)
        {
            _conditions.Add(query);
            return query;
        }

        protected internal void Order(string field, bool ascending)
        {
            _order.RemoveAll(o => o.Field == field);
            _order.Add((field, ascending));
        }

        // The latest condition of that text, so that a query given twice takes two.
        private void Remove(MailQuery query)
        {
            int i = _conditions.FindLastIndex(q => q.Equals(query));
            if (i >= 0)
                _conditions.RemoveAt(i);
        }

        // A query as one side of "&" or "|": in brackets where its own operators bind less tightly.
        private static string Operand(MailQuery q, bool inAll)
        {
            QueryNode node = q.Parse();
            bool bracket = node is QueryAny || (!inAll && node is QueryAll);
            return bracket ? "(" + q.QueryString + ")" : q.QueryString ?? string.Empty;
        }
    }
}
