using System;

namespace Orvane.Lumvic.Interop
{
    /// <summary>Reads a VariantArg into a .NET value.</summary>
    public static unsafe class Variants
    {
        public const int None = 0, Reference = 1, Struct = 2, List = 15, Tuple = 16;

        public static object Read(VariantArg* v)
        {
            switch (v->Kind)
            {
                case None:
                    return null;
                case Reference:
                case Struct:
                    return Handles.Get(v->Value);
                case List:
                    return PyCollections.ReadList(v->Value);
                case Tuple:
                    return PyCollections.ReadSequence(v->Value);
                default:
                    return PyValues.Read(v);
            }
        }

        /// <summary>
        /// A handle variant (kind 0 reference, 1 struct), as interface parameters and the cast
        /// built-ins pass it: both kinds are GC handles here, a null value is null.
        /// </summary>
        public static object ReadHandle(VariantArg* v) => Handles.GetOrNull(v->Value);

        /// <summary>
        /// A non-generic enumerable parameter: a .NET enumerable (kinds 0 and 1, null for None), or a
        /// Python iterable (kind 2) whose items are read once, during the call, through the callbacks.
        /// </summary>
        public static System.Collections.IEnumerable Enumerable(VariantArg* v) => v->Kind switch
        {
            0 or 1 => (System.Collections.IEnumerable)Handles.GetOrNull(v->Value),
            2 => PyCollections.ReadIterable(v->Value),
            _ => throw new ArgumentException("enumerable argument of kind " + v->Kind),
        };
    }
}
