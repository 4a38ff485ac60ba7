using System.Runtime.CompilerServices;

namespace Orvane.Email
{
    /// <summary>
    /// The lists and arrays a property hands out as a copy of what its owner holds: an edit of one would
    /// change nothing the owner keeps, so the generic list operations refuse it with the text given here,
    /// which names the property and says how it is changed instead.
    /// </summary>
    internal static class HandedCopies
    {
        private static readonly ConditionalWeakTable<object, string> Copies = new();

        internal static T Mark<T>(T copy, string why) where T : class
        {
            if (copy != null)
                Copies.AddOrUpdate(copy, why);
            return copy;
        }

        /// <summary>Why the list may not be edited (null: it may).</summary>
        internal static string WhyRefused(object list) => list != null && Copies.TryGetValue(list, out string why)
            ? why : null;
    }
}
