using System;
using System.Collections.Generic;

namespace Orvane.Lumvic.Generic
{
    /// <summary>How one item of a generic instantiation crosses to Python.</summary>
    public enum ElementKind
    {
        Class, Enumeration, Interface, String, Bytes, Int32, Int64, DateTime, Object, Guid, Stream
    }

    /// <summary>
    /// The element type of a generic instantiation, named by its hash. Element types that this small
    /// model of the library does not define are seen as object (classes, interfaces) or int
    /// (enumerations).
    /// </summary>
    public sealed class GenericElement
    {
        private static readonly Dictionary<string, Type> Builtins = new()
        {
            ["System.String"] = typeof(string), ["System.Byte[]"] = typeof(byte[]), ["System.Int32"] = typeof(int),
            ["System.Int64"] = typeof(long), ["System.DateTime"] = typeof(DateTime), ["System.Object"] = typeof(object),
            ["System.Guid"] = typeof(Guid), ["System.IO.Stream"] = typeof(System.IO.Stream),
        };

        public readonly string Hash;
        public readonly string DotnetName;
        public readonly ElementKind Kind;
        private Type _type;

        public GenericElement(string hash, string dotnetName, ElementKind kind)
        {
            Hash = hash;
            DotnetName = dotnetName;
            Kind = kind;
        }

        public Type Type => _type ??= Builtins.TryGetValue(DotnetName, out Type t)
            ? t
            : Type.GetType(DotnetName + ", Orvane.Email") ??
                (Kind == ElementKind.Enumeration ? typeof(int) : typeof(object));

        private static readonly Dictionary<string, Type> Kinds = new()
        {
            ["IEnumerable"] = typeof(IEnumerable<>), ["IEnumerator"] = typeof(IEnumerator<>),
            ["IList"] = typeof(IList<>),
            ["ICollection"] = typeof(ICollection<>), ["List"] = typeof(List<>),
            ["ReadOnlyCollection"] = typeof(System.Collections.ObjectModel.ReadOnlyCollection<>),
        };

        /// <summary>The generic interface of a kind (IEnumerable, IEnumerator, IList, ICollection) over the
        /// element.</summary>
        public Type Interface(string kind) =>
            kind == "Array" ? Type.MakeArrayType() : Kinds[kind].MakeGenericType(Type);
    }
}
