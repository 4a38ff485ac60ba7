using System;
using System.Collections.Generic;
using System.Reflection;
using System.Text.Json;
using Orvane.Lumvic.Interop;

namespace Orvane.TestProbes
{
    /// <summary>The managed heap as the runtime tells it, as JSON: what is live and what it keeps besides.</summary>
    public static class HeapProbes
    {
        /// <summary>A new reference to the JSON text; collect: after a full, compacting collection.</summary>
        [System.Runtime.InteropServices.UnmanagedCallersOnly]
        public static IntPtr Heap(int collect)
        {
            try
            {
                if (collect != 0)
                {
                    GC.Collect(GC.MaxGeneration, GCCollectionMode.Forced, true, true);
                    GC.WaitForPendingFinalizers();
                    GC.Collect(GC.MaxGeneration, GCCollectionMode.Forced, true, true);
                }
                GCMemoryInfo info = GC.GetGCMemoryInfo(GCKind.Any);
                var d = new Dictionary<string, object>
                {
                    ["live"] = GC.GetTotalMemory(false),
                    ["heap"] = info.HeapSizeBytes,
                    ["fragmented"] = info.FragmentedBytes,
                    ["committed"] = info.TotalCommittedBytes,
                    ["collections"] = new[] { GC.CollectionCount(0), GC.CollectionCount(1), GC.CollectionCount(2) },
                    ["generations"] = Array.ConvertAll(info.GenerationInfo.ToArray(),
                                                       g => new[] { g.SizeAfterBytes, g.FragmentationAfterBytes }),
                    ["allocated"] = GC.GetTotalAllocatedBytes(false),
                    ["config"] = GC.GetConfigurationVariables(),
                };
                return PyApi.NewStrOrNone(JsonSerializer.Serialize(d));
            }
            catch (Exception e)
            {
                PyApi.Report(e);
                return IntPtr.Zero;
            }
        }

        /// <summary>
        /// A new reference to the JSON text of what the messages loaded from the files hold, by
        /// type and by the message's field that reaches it first; bytes as the heap lays them out.
        /// </summary>
        [System.Runtime.InteropServices.UnmanagedCallersOnly]
        public static unsafe IntPtr Kept(byte* paths, int length)
        {
            try
            {
                string[] files = System.Text.Encoding.UTF8.GetString(paths, length).Split('\n');
                Orvane.Email.MailMessage.Load(files[0]);
                long before = GC.GetTotalMemory(true);
                var kept = Array.ConvertAll(files, f => Orvane.Email.MailMessage.Load(f));
                long live = GC.GetTotalMemory(true) - before;
                var seen = new HashSet<object>(ReferenceEqualityComparer.Instance);
                var byType = new Dictionary<string, long>();
                var byField = new Dictionary<string, long>();
                foreach (var m in kept)
                {
                    seen.Add(m);
                    Count(m, "(message)", byType, byField);
                    foreach (FieldInfo f in Fields(m.GetType()))
                        if (f.GetValue(m) is object v && !v.GetType().IsValueType)
                            Walk(v, f.Name, seen, byType, byField);
                }
                var d = new Dictionary<string, object> { ["types"] = byType, ["fields"] = byField,
                                                         ["count"] = kept.Length, ["live"] = live };
                return PyApi.NewStrOrNone(JsonSerializer.Serialize(d));
            }
            catch (Exception e)
            {
                PyApi.Report(e);
                return IntPtr.Zero;
            }
        }

        // The bytes an object of each type takes (of an array type: each element), measured by making one.
        private static readonly Dictionary<Type, long> Sizes = new();

        private static IEnumerable<FieldInfo> Fields(Type t)
        {
            for (; t != null; t = t.BaseType)
                foreach (FieldInfo f in t.GetFields(BindingFlags.Instance | BindingFlags.Public | BindingFlags.NonPublic |
                                                    BindingFlags.DeclaredOnly))
                    yield return f;
        }

        private static long Size(object o)
        {
            Type t = o.GetType();
            if (o is string s)
                return (22 + 2L * s.Length + 7) & ~7;
            if (o is Array a)
            {
                Type e = t.GetElementType();
                if (!Sizes.TryGetValue(e.MakeArrayType(), out long element))
                {
                    Array.CreateInstance(e, 1);
                    long before = GC.GetAllocatedBytesForCurrentThread();
                    Array.CreateInstance(e, 64);
                    long middle = GC.GetAllocatedBytesForCurrentThread();
                    Array.CreateInstance(e, 128);
                    Sizes[e.MakeArrayType()] = element = (GC.GetAllocatedBytesForCurrentThread() - middle - (middle - before)) / 64;
                }
                return Math.Max(24, (24 + element * a.Length + 7) & ~7);
            }
            if (!Sizes.TryGetValue(t, out long size))
            {
                System.Runtime.CompilerServices.RuntimeHelpers.GetUninitializedObject(t);  // its type loaded first
                long before = GC.GetAllocatedBytesForCurrentThread();
                System.Runtime.CompilerServices.RuntimeHelpers.GetUninitializedObject(t);
                Sizes[t] = size = GC.GetAllocatedBytesForCurrentThread() - before;
            }
            return size;
        }

        private static void Count(object o, string field, Dictionary<string, long> byType, Dictionary<string, long> byField)
        {
            Type t = o.GetType();
            long size = Size(o);
            string name = t.IsGenericType
                ? t.Name + "<" + string.Join(",", Array.ConvertAll(t.GetGenericArguments(), g => g.Name)) + ">" : t.Name;
            byType[name] = byType.GetValueOrDefault(name) + size;
            byField[field] = byField.GetValueOrDefault(field) + size;
        }

        // Everything reachable from root not counted yet, counted under the message's field.
        private static void Walk(object root, string field, HashSet<object> seen, Dictionary<string, long> byType,
                                 Dictionary<string, long> byField)
        {
            var todo = new Stack<object>();
            todo.Push(root);
            while (todo.Count > 0)
            {
                object o = todo.Pop();
                // Types, members and static delegates are the runtime's, shared by every message.
                if (o is Type or MemberInfo || o is Delegate { Target: null } || !seen.Add(o))
                    continue;
                Count(o, field, byType, byField);
                Type t = o.GetType();
                if (o is string)
                    continue;
                if (o is Array items)
                {
                    Type element = t.GetElementType();
                    if (!element.IsPrimitive && !element.IsEnum && !element.IsPointer)
                        foreach (object item in items)
                            if (item == null)
                                continue;
                            else if (element.IsValueType)
                                Inner(item, todo);
                            else
                                todo.Push(item);
                    continue;
                }
                Inner(o, todo);
            }
        }

        // The objects that an object's or a struct's fields refer to, its nested structs' among them.
        private static void Inner(object value, Stack<object> todo)
        {
            foreach (FieldInfo f in Fields(value.GetType()))
            {
                if (f.FieldType.IsPointer || f.FieldType.IsPrimitive || f.GetValue(value) is not object v)
                    continue;
                if (!v.GetType().IsValueType)
                    todo.Push(v);
                else if (!v.GetType().IsPrimitive && v.GetType() != value.GetType())
                    Inner(v, todo);
            }
        }
    }
}
