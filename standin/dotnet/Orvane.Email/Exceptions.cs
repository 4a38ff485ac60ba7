using System;
using System.Collections.Generic;
using System.Globalization;

namespace Orvane.Email
{
    /// <summary>The library's own failure: a message and the details that a report shows.</summary>
    public class OrvaneException : Exception
    {
        public OrvaneException() { }

        public OrvaneException(string message) : base(message) { }

        public OrvaneException(string format, object[] parameters) : base(Format(format, parameters)) { }

        public OrvaneException(string format, string parameter) : base(Format(format, parameter)) { }

        /// <summary>The class and the message, as a failure report lists them.</summary>
        public virtual object ErrorDetails => GetType().Name + ": " + Message;

        // A null format is the caller's fault, reported as the library reports it.
        internal static string Format(string format, params object[] parameters)
        {
            if (format == null)
                throw new OrvaneArgumentNullException("The format is null");
            return string.Format(CultureInfo.InvariantCulture, format, parameters ?? Array.Empty<object>());
        }
    }

    public class OrvaneArgumentException : OrvaneException
    {
        public OrvaneArgumentException() { }

        public OrvaneArgumentException(string message) : base(message) { }

        public OrvaneArgumentException(string format, string parameter) : base(format, parameter) { }

        public OrvaneArgumentException(string format, object[] parameters) : base(format, parameters) { }
    }

    public class OrvaneArgumentNullException : OrvaneArgumentException
    {
        public OrvaneArgumentNullException() { }

        public OrvaneArgumentNullException(string message) : base(message) { }

        public OrvaneArgumentNullException(string format, string parameters) : base(format, parameters) { }

        public OrvaneArgumentNullException(string format, object[] parameters) : base(format, parameters) { }
    }

    public class OrvaneArgumentOutOfRangeException : OrvaneException
    {
        public OrvaneArgumentOutOfRangeException() { }

        public OrvaneArgumentOutOfRangeException(string message) : base(message) { }

        public OrvaneArgumentOutOfRangeException(string format, object[] parameters) : base(format, parameters) { }

        public OrvaneArgumentOutOfRangeException(string format, int parameter) : base(Format(format, parameter)) { }

        public OrvaneArgumentOutOfRangeException(string message, string paramName) : base(message) =>
            ParamName = paramName;

        public string ParamName { get; }
    }

    /// <summary>A server answer that the client cannot use; its code is the answer's leading number.</summary>
    public class OrvaneBadServerResponceException : OrvaneException
    {
        public OrvaneBadServerResponceException(string message) : base(message)
        {
            int digits = 0;
            while (message != null && digits < message.Length && char.IsAsciiDigit(message[digits]))
                digits++;
            ErrorCode = digits == 0 ? 0
                : int.Parse(message.AsSpan(0, Math.Min(digits, 9)), CultureInfo.InvariantCulture);
        }

        public OrvaneBadServerResponceException() { }

        public int ErrorCode { get; }
    }

    public class OrvaneInvalidOperationException : OrvaneException
    {
        public OrvaneInvalidOperationException() { }

        public OrvaneInvalidOperationException(string message) : base(message) { }

        public OrvaneInvalidOperationException(string format, string parameter) : base(format, parameter) { }

        public OrvaneInvalidOperationException(string format, object[] parameters) : base(format, parameters) { }
    }

    /// <summary>A message that could not be built or sent; it reports no details.</summary>
    public class MailException : OrvaneException
    {
        public MailException() { }

        public MailException(string message) : base(message) { }
    }

    public class TimeoutException : OrvaneException
    {
        public TimeoutException(string message) : base(message) { }

        public TimeoutException(string format, object[] parameters) : base(format, parameters) { }

        public TimeoutException(string format, int timeout) : base(Format(format, Checked(timeout))) { }

        public TimeoutException(string format, string command, int timeout)
            : base(Format(format, command, Checked(timeout))) { }

        public TimeoutException() { }

        private static int Checked(int timeout) =>
            timeout >= 0 ? timeout : throw new OrvaneArgumentOutOfRangeException("The timeout is negative", "timeout");
    }
}

namespace Orvane.Email.Exceptions
{
    /// <summary>The process-wide settings of failure reporting.</summary>
    public static class ExceptionManager
    {
        public static bool IgnoreAll { get; set; }

        public static List<string> IgnoreList { get; } = new List<string>();
    }

    public class ObjectDisposedException : OrvaneException
    {
        public ObjectDisposedException() { }

        public ObjectDisposedException(string message) : base(message) { }

        public ObjectDisposedException(string format, object[] parameters) : base(format, parameters) { }
    }

    public class OperationCanceledException : OrvaneException
    {
        public OperationCanceledException() { }

        public OperationCanceledException(string message) : base(message) { }

        public OperationCanceledException(string format, object[] parameters) : base(format, parameters) { }
    }

    /// <summary>What failed while walking a store, and how.</summary>
    public class TraversalFailureKind
    {
        internal TraversalFailureKind(FailureItem item, FailureType type)
        {
            Item = item;
            Type = type;
        }

        public FailureItem Item { get; }

        public FailureType Type { get; }
    }

    public class TraversalOrvaneException : OrvaneException
    {
        internal TraversalOrvaneException(string message, TraversalFailureKind kind) : base(message) => Kind = kind;

        public TraversalFailureKind Kind { get; set; }
    }
}
