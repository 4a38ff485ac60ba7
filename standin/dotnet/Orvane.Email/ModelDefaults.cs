using System;

namespace Orvane.Email
{
    /// <summary>What the generated parts of the model answer where they know no better.</summary>
    public static class ModelDefaults
    {
        /// <summary>A new object of a concrete type through its parameterless constructor (public or not); null for
        /// an abstract type or one without such a constructor.</summary>
        public static T New<T>() where T : class => Maker<T>.Make();

        private static class Maker<T> where T : class
        {
            private static readonly bool s_makeable = typeof(T).IsClass && !typeof(T).IsAbstract &&
                typeof(T).GetConstructor(System.Reflection.BindingFlags.Instance |
                                         System.Reflection.BindingFlags.Public |
                                         System.Reflection.BindingFlags.NonPublic, Type.EmptyTypes) != null;

            public static T Make() => s_makeable ? (T)Activator.CreateInstance(typeof(T), true) : null;
        }
    }
}
