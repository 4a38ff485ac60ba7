using System;
using System.Collections.Generic;
using System.Globalization;
using System.Linq;
using MailKit;
using MailKit.Search;
using Orvane.Email.Tools.Search;

namespace Orvane.Email.Clients.Imap
{
    /// <summary>The mail query builder with IMAP's own conditions: flags, header fields, the message size,
    /// unique ids, the modification sequence. Its queries are texts of the search module, which the client
    /// walks into an IMAP SEARCH.</summary>
    public partial class ImapQueryBuilder
    {
        private SequenceSetField _uniqueId;
        private ModificationSequenceField _modSeq;

        public ImapQueryBuilder(string defaultEncoding) : base(defaultEncoding) { }
        public ImapQueryBuilder() { }

        public MailQuery HasFlags(ImapMessageFlags flags) =>
            new QueryField(this, "ImapFlags").Condition("contains", QueryText.Quote(flags?.ToString() ?? ""));

        public MailQuery HasNoFlags(ImapMessageFlags flags) =>
            new QueryField(this, "ImapFlags").Condition("!contains", QueryText.Quote(flags?.ToString() ?? ""));

        public MailQuery HasHeader(string fieldName, string fieldValue) =>
            new QueryField(this, "Header")
                .Condition("contains", $"[{QueryText.Quote(fieldName)}, {QueryText.Quote(fieldValue)}]");

        public MailQuery CustomSearch(string fieldValue) =>
            new QueryField(this, "CustomSearch").Condition("=", QueryText.Quote(fieldValue));

        public IntComparisonField MessageSize => new IntComparisonField(this, "MessageSize");

        public SequenceSetField UniqueId => _uniqueId ??= new SequenceSetField(this);

        public ModificationSequenceField ModSeq => _modSeq ??= new ModificationSequenceField(this);
    }

    /// <summary>Which result of an extended search a query keeps: none named, the lowest or the highest.</summary>
    public partial class ESearchOptions
    {
        private readonly string _option;

        internal ESearchOptions(MailQueryBuilder owner, string option) : base(owner, "ESearch") { _option = option; }

        public static ESearchOptions NotDefined => new ESearchOptions(null, "ALL");
        public static ESearchOptions Min => new ESearchOptions(null, "MIN");
        public static ESearchOptions Max => new ESearchOptions(null, "MAX");

        public MailQuery CreateQuery(MailQueryBuilder owner) =>
            new QueryField(owner ?? Builder, Name).Condition("=", QueryText.Quote(_option));

        public MailQuery CreateQuery() => CreateQuery(null);

        public override bool Equals(object obj) => obj is ESearchOptions o && o._option == _option;
        public override int GetHashCode() => _option.GetHashCode();
        public override string ToString() => _option;
    }

    public partial class SequenceSetField
    {
        internal SequenceSetField(MailQueryBuilder builder) : base(builder, "UniqueId") { }

        public MailQuery CreateQuery() =>
            Condition("=", QueryText.Quote(string.Join(",", _values.Select(v => v.Text))));
    }

    public partial class ModificationSequenceField
    {
        internal ModificationSequenceField(MailQueryBuilder builder) : base(builder, "ModSeq") { }

        public MailQuery CreateQuery() => Condition(">=", ModificationSequence.ToString());
    }

    /// <summary>A query of the search module as an IMAP SEARCH: the tree walked into MailKit's search
    /// query, what IMAP cannot ask refused by name.</summary>
    internal static class ImapSearch
    {
        internal static SearchQuery Of(QueryNode node, ref string esearch)
        {
            switch (node)
            {
                case null:
                    return SearchQuery.All;
                case QueryAll all:
                {
                    string e = esearch;
                    var items = all.Items.Select(x => Of(x, ref e)).Where(q => q != SearchQuery.All).ToList();
                    esearch = e;
                    return items.Count == 0 ? SearchQuery.All : Balanced(items, SearchQuery.And);
                }
                case QueryAny any:
                {
                    string e = esearch;
                    var items = any.Items.Select(x => Of(x, ref e)).ToList();
                    esearch = e;
                    return Balanced(items, SearchQuery.Or);
                }
                case QueryCondition c when c.Field == "ESearch":
                    esearch = c.Value as string;
                    return SearchQuery.All;
                case QueryCondition c:
                    return Condition(c);
            }
            throw new NotSupportedException($"a query node {node.GetType().Name}");
        }

        private static long? Number(object v) => v switch
        {
            long n => n,
            int n => n,
            double d when d == Math.Floor(d) => (long)d,
            decimal d when d == Math.Floor(d) => (long)d,
            _ => null,
        };

        private static SearchQuery And(SearchQuery a, SearchQuery b) =>
            a == SearchQuery.All ? b : b == SearchQuery.All ? a : SearchQuery.And(a, b);

        // Joined pairwise, so that n terms nest log2(n) deep: the wire library walks the tree recursively,
        // and a chain one term deeper per term overflows its stack for a wide query.
        private static SearchQuery Balanced(List<SearchQuery> items, Func<SearchQuery, SearchQuery, SearchQuery> join)
        {
            while (items.Count > 1)
            {
                var joined = new List<SearchQuery>((items.Count + 1) / 2);
                for (int i = 0; i < items.Count; i += 2)
                    joined.Add(i + 1 < items.Count ? join(items[i], items[i + 1]) : items[i]);
                items = joined;
            }
            return items[0];
        }

        private static SearchQuery Condition(QueryCondition c)
        {
            string op = c.Operator;
            switch (c.Field)
            {
                case "Subject":
                case "From":
                case "To":
                case "Cc":
                case "Bcc":
                case "Body":
                case "Text":
                    // IMAP matches substrings without regard to case: asked so or not, that is what it does.
                    string contains = op.EndsWith("/i", StringComparison.Ordinal) ? op[..^2] : op;
                    if (contains == "contains" || contains == "!contains")
                    {
                        SearchQuery q = Text(c.Field, c.Value as string ?? "");
                        return contains == "contains" ? q : SearchQuery.Not(q);
                    }
                    break;
                case "InternalDate":
                case "SentDate":
                    if (c.Value is DateTime d && d.TimeOfDay != TimeSpan.Zero)
                        throw new NotSupportedException(
                            $"A search on {c.Field} {op} a time of day ({d:yyyy-MM-dd HH:mm:ss}) " +
                            $"is not supported by the IMAP client: " +
                            "IMAP compares dates by day");
                    if (c.Value is DateTime day)
                        return Date(c.Field == "SentDate", op, day);
                    break;
                case "MessageSize":
                    if (Number(c.Value) is long n)
                        return Size(op, n);
                    break;
                case "ImapFlags":
                    if (op == "contains" || op == "!contains")
                        return Flags(c.Value as string ?? "", op == "contains");
                    break;
                case "Header":
                    if (op == "contains" && c.Value is IList<object> pair && pair.Count == 2)
                        return SearchQuery.HeaderContains((string)pair[0], (string)pair[1] ?? "");
                    break;
                case "UniqueId":
                    if (op == "=")
                        return Uids(c.Value as string ?? "");
                    break;
                case "ModSeq":
                    if (op == ">=" && Number(c.Value) is long m)
                        return SearchQuery.ChangedSince((ulong)m);
                    break;
                case "CustomSearch":
                    throw new NotSupportedException("A raw search string " +
                        "(CustomSearch) is not supported by the IMAP client");
            }
            throw new NotSupportedException($"A search on {c.Field} {op} is not supported by the IMAP client");
        }

        private static SearchQuery Text(string field, string value) => field switch
        {
            "Subject" => SearchQuery.SubjectContains(value),
            "From" => SearchQuery.FromContains(value),
            "To" => SearchQuery.ToContains(value),
            "Cc" => SearchQuery.CcContains(value),
            "Bcc" => SearchQuery.BccContains(value),
            "Body" => SearchQuery.BodyContains(value),
            _ => SearchQuery.MessageContains(value),
        };

        // IMAP compares dates by day: SINCE is on or after, BEFORE is before, ON is that day.
        private static SearchQuery Date(bool sent, string op, DateTime d)
        {
            // written as SINCE
            SearchQuery Since(DateTime x) => sent ? SearchQuery.SentSince(x) : SearchQuery.DeliveredAfter(x);
            SearchQuery Before(DateTime x) => sent ? SearchQuery.SentBefore(x) : SearchQuery.DeliveredBefore(x);
            SearchQuery On(DateTime x) => sent ? SearchQuery.SentOn(x) : SearchQuery.DeliveredOn(x);
            return op switch
            {
                ">=" => Since(d),
                ">" => Since(d.AddDays(1)),
                "<" => Before(d),
                "<=" => Before(d.AddDays(1)),
                "=" => On(d),
                "<>" => SearchQuery.Not(On(d)),
                _ => throw new NotSupportedException($"A search on a date with {op} " +
                    $"is not supported by the IMAP client"),
            };
        }

        // IMAP sizes are 32-bit numbers; LARGER and SMALLER are strict.
        private static SearchQuery Size(string op, long n)
        {
            if (n < 0 || n > uint.MaxValue)
                throw new NotSupportedException(
                    $"A search on the size {op} {n} is not supported by the IMAP client: " +
                    $"sizes go from 0 to {uint.MaxValue}");
            SearchQuery Larger(long x) =>
                x < 0 ? SearchQuery.All : new NumericSearchQuery(SearchTerm.LargerThan, (ulong)x);
            SearchQuery Smaller(long x) => new NumericSearchQuery(SearchTerm.SmallerThan, (ulong)x);
            return op switch
            {
                ">" => Larger(n),
                ">=" => Larger(n - 1),
                "<" => Smaller(n),
                "<=" => Smaller(n + 1),
                "=" => And(Larger(n - 1), Smaller(n + 1)),
                "<>" => SearchQuery.Or(Larger(n), Smaller(n)),
                _ => throw new NotSupportedException($"A search on the size with {op} " +
                    $"is not supported by the IMAP client"),
            };
        }

        private static SearchQuery Flags(string text, bool set)
        {
            var names = text.Split(' ', StringSplitOptions.RemoveEmptyEntries);
            MessageFlags system = MessageFlags.None;
            var keywords = new List<string>();
            foreach (string name in names)
            {
                MessageFlags f = name.ToUpperInvariant() switch
                {
                    "\\ANSWERED" => MessageFlags.Answered,
                    "\\DELETED" => MessageFlags.Deleted,
                    "\\DRAFT" => MessageFlags.Draft,
                    "\\FLAGGED" => MessageFlags.Flagged,
                    "\\RECENT" => MessageFlags.Recent,
                    "\\SEEN" => MessageFlags.Seen,
                    _ => MessageFlags.None,
                };
                if (f == MessageFlags.None)
                    keywords.Add(name);
                system |= f;
            }
            SearchQuery q = SearchQuery.All;
            if (system != MessageFlags.None)
                q = And(q, set ? SearchQuery.HasFlags(system) : SearchQuery.NotFlags(system));
            if (keywords.Count > 0)
                q = And(q, set ? SearchQuery.HasKeywords(keywords) : SearchQuery.NotKeywords(keywords));
            return q;
        }

        private static SearchQuery Uids(string set)
        {
            var ranges = new List<SearchQuery>();
            foreach (string part in set.Split(',', StringSplitOptions.RemoveEmptyEntries))
            {
                string[] ends = part.Split(':');
                if (ends.Length > 2)
                    throw UidSet(set, part);
                UniqueId first = Uid(set, part, ends[0]);
                UniqueId last = ends.Length == 1 ? first : ends[1] == "*" ? UniqueId.MaxValue : Uid(set, part, ends[1]);
                ranges.Add(SearchQuery.Uids(new UniqueIdRange(first, last)));
            }
            return ranges.Count > 0 ? Balanced(ranges, SearchQuery.Or)
                                    : throw new NotSupportedException("A search on an empty set of unique ids");
        }

        private static UniqueId Uid(string set, string part, string text) =>
            uint.TryParse(text, NumberStyles.None, CultureInfo.InvariantCulture, out uint id) && id > 0
                ? new UniqueId(id) : throw UidSet(set, part);

        private static FormatException UidSet(string set, string part) =>
            new FormatException($"The unique id set '{set}' of the query holds '{part}', " +
                $"which is no unique id (1 to {uint.MaxValue}) or range of them");
    }
}
