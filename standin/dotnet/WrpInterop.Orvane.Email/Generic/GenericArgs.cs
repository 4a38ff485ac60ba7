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

        /// <summary>A list argument: a .NET list (kind 0), or a Python list (2) or sequence (3) copied in.</summary>
        public static List<T> List<T>(GenericElement e, VariantArg* arg) => arg->Kind switch
        {
            0 or 1 => Handles.GetOrNull(arg->Value) switch
            {
                null => null,
                List<T> list => list,
                IEnumerable<T> items => new List<T>(items),
                object o => throw new InvalidCastException(o.GetType() + " is no list of " + typeof(T)),
            },
            2 or 3 => PyTypedCollections.ReadAll(e, arg->Value, arg->Kind == 2).Cast<T>().ToList(),
            _ => throw new ArgumentException("list argument of kind " + arg->Kind),
        };

        /// <summary>An array argument, read as a list argument is.</summary>
        public static T[] Array<T>(GenericElement e, VariantArg* arg) => List<T>(e, arg)?.ToArray();
    }
}
