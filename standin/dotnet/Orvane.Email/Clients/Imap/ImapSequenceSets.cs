using System.Collections.Generic;
using System.Linq;

namespace Orvane.Email.Clients.Imap
{
    /// <summary>One value of an IMAP sequence set; its text is the set's own notation ("5", "1:9", "4:*").</summary>
    public partial class SequenceSetBaseValue
    {
        internal virtual string Text => "";

        public override string ToString() => Text;

        public static explicit operator string(SequenceSetBaseValue value) => value?.Text;
    }

    public partial class SimpleSeqSet
    {
        public SimpleSeqSet() { }

        public SimpleSeqSet(string value) { Value = value; }

        /// <summary>A number or "*", the last message; anything else is refused before it reaches a server.</summary>
        public string Value
        {
            get => _value;
            set => _value = value == null || value == "*" || uint.TryParse(value, out uint n) && n > 0 ? value
                : throw new OrvaneArgumentException($"'{value}' is no sequence-set value: a number from 1 or '*'");
        }

        private string _value;

        internal override string Text => Value ?? "";

        public static explicit operator uint(SimpleSeqSet value) =>
            value?.Value != null && uint.TryParse(value.Value, out uint n) ? n
                : throw new OrvaneInvalidOperationException($"'{value?.Value}' is no number");
    }

    public partial class RangeSeqSet
    {
        public RangeSeqSet() { }
        public RangeSeqSet(SimpleSeqSet startRange) : this(startRange, new SimpleSeqSet("*")) { }

        public RangeSeqSet(SimpleSeqSet startRange, SimpleSeqSet endRange)
        {
            StartRange = startRange;
            EndRange = endRange;
        }

        public RangeSeqSet(string startRange) : this(new SimpleSeqSet(startRange)) { }
        public RangeSeqSet(string startRange, string endRange)
            : this(new SimpleSeqSet(startRange), new SimpleSeqSet(endRange)) { }

        public SimpleSeqSet StartRange { get; set; }
        public SimpleSeqSet EndRange { get; set; }

        internal override string Text => $"{StartRange?.Text}:{EndRange?.Text}";
    }

    /// <summary>The unique ids a query asks for, value by value, as IMAP writes them: "UID 5,1:3".</summary>
    public partial class SequenceSetField
    {
        private readonly List<SequenceSetBaseValue> _values = new List<SequenceSetBaseValue>();

        public void Add(SequenceSetBaseValue value) =>
            _values.Add(value ?? throw new OrvaneArgumentNullException("value"));

        public SequenceSetBaseValue[] Values => _values.ToArray();

        public override string ToString() => "UID " + string.Join(",", _values.Select(v => v.Text));

        public static explicit operator string(SequenceSetField field) => field?.ToString();
    }

    /// <summary>The lower bound a query puts on the modification sequence: "MODSEQ n".</summary>
    public partial class ModificationSequenceField
    {
        public void GreaterOrEqualTo(long modificationSequence)
        {
            if (modificationSequence < 0)
                throw new OrvaneArgumentOutOfRangeException("A modification sequence is 0 or more");
            ModificationSequence = modificationSequence;
        }

        public long ModificationSequence { get; private set; }

        public override string ToString() => $"MODSEQ {ModificationSequence}";
    }
}
