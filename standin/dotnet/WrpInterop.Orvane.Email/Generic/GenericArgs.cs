using System;
using System.Collections.Generic;
using System.Linq;
using Orvane.Lumvic.Interop;

namespace Orvane.Lumvic.Generic
{
    /// <summary>Typed collection parameters as the enumerable converters hand them over.</summary>
    public static unsafe class GenericArgs
    {
        /// <summary>The enumerable behind the argument: a .NET one (kind 0), or a Python iterable (kind 2).</summary>
        public static IEnumerable<T> Enumerable<T>(GenericElement e, VariantArg* arg) => arg->Kind switch
        {
            0 or 1 => (IEnumerable<T>)Handles.GetOrNull(arg->Value),
            2 => PyTypedCollections.Enumerate(e, arg->Value).Cast<T>().ToList(),
            _ => throw new ArgumentException("enumerable argument of kind " + arg->Kind),
        };
    }
}
