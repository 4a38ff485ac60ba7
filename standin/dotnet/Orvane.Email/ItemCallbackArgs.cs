using System.Collections;
using System.Linq;

namespace Orvane.Email.Common.Delegate
{
    /// <summary>The argument of an item callback: the item the library is working on.</summary>
    public class ItemCallbackArgs
    {
        public ItemCallbackArgs(object item) => Item = item;

        public object Item { get; set; }

        // Names the .NET type of the item, so that a caller sees what it handed over.
        public override string ToString() => "ItemCallbackArgs(" + Describe(Item) + ")";

        private static string Describe(object o) => o switch
        {
            null => "null",
            string s => "System.String: " + s,
            IEnumerable items and not byte[] =>
                o.GetType().FullName + ": [" + string.Join(", ", items.Cast<object>().Select(Describe)) + "]",
            _ => o.GetType().FullName + ": " + o,
        };
    }
}
