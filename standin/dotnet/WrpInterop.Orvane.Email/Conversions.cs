using System;
using System.Reflection;

namespace Orvane.Lumvic.Interop
{
    /// <summary>A model object seen as another type: itself, or through its conversion operators.</summary>
    public static class Conversions
    {
        /// <summary>The converted object, or null when no conversion applies.</summary>
        public static object To(object value, Type target)
        {
            if (value == null || target.IsInstanceOfType(value))
                return value;
            foreach (MethodInfo m in value.GetType().GetMethods(BindingFlags.Public | BindingFlags.Static))
            {
                if ((m.Name == "op_Implicit" || m.Name == "op_Explicit") && m.ReturnType == target &&
                    m.GetParameters().Length == 1 && m.GetParameters()[0].ParameterType.IsInstanceOfType(value))
                    return m.Invoke(null, new[] { value });
            }
            return null;
        }
    }
}
