using System;
using System.Collections;
using System.Collections.Generic;
using System.Globalization;
using System.IO;
using System.Linq;
using System.Text;
using System.Text.RegularExpressions;
using System.Threading;

namespace Orvane.Email.Tools.Logging
{
    /// <summary>The severity of an entry, or the least one a logger writes; levels compare by rank.</summary>
    public sealed class LogLevel : IComparable
    {
        private static readonly LogLevel[] s_levels =
        {
            new LogLevel("Trace", 0), new LogLevel("Debug", 1), new LogLevel("Information", 2),
            new LogLevel("Warning", 3), new LogLevel("Error", 4), new LogLevel("Fatal", 5),
        };

        private LogLevel(string name, int rank)
        {
            Name = name;
            Rank = rank;
        }

        public static LogLevel Trace => s_levels[0];
        public static LogLevel Debug => s_levels[1];
        public static LogLevel Information => s_levels[2];
        public static LogLevel Warning => s_levels[3];
        public static LogLevel Error => s_levels[4];
        public static LogLevel Fatal => s_levels[5];

        internal string Name { get; }
        internal int Rank { get; }

        public int CompareTo(object obj) => obj switch
        {
            null => 1,
            LogLevel other => Rank.CompareTo(other.Rank),
            _ => throw new ArgumentException($"a LogLevel compares only with a LogLevel, not with {obj.GetType().Name}",
                                             nameof(obj)),
        };

        public override bool Equals(object obj) => obj is LogLevel other && other.Rank == Rank;
        public override int GetHashCode() => Rank;
        public override string ToString() => Name;

        internal static bool AtLeast(LogLevel level, LogLevel least) =>
            level != null && (least == null || level.Rank >= least.Rank);
    }

    /// <summary>One record that a logger hands to its appenders.</summary>
    public class LogEntry
    {
        private static int s_sequence;
        private List<string> _errors = new();

        public LogEntry() : this(null, DateTime.Now, LogLevel.Information) { }
        public LogEntry(string message) : this(message, DateTime.Now, LogLevel.Information) { }
        public LogEntry(string message, DateTime time) : this(message, time, LogLevel.Information) { }
        public LogEntry(string message, LogLevel severity) : this(message, DateTime.Now, severity) { }
        public LogEntry(byte[] binaryDataMessage) : this(binaryDataMessage, null) { }

        /// <summary>Binary data whose text is the message, decoded with the named encoding (UTF-8 when none).</summary>
        public LogEntry(byte[] binaryDataMessage, string messageEncoding)
            : this(null, DateTime.Now, LogLevel.Information)
        {
            BinaryDataMessage = binaryDataMessage;
            MessageEncoding = messageEncoding;
            if (binaryDataMessage != null)
                Message = TextEncoding(messageEncoding).GetString(binaryDataMessage);
        }

        private LogEntry(string message, DateTime time, LogLevel severity)
        {
            Message = message;
            TimeStamp = time;
            Severity = severity;
            SequenceId = Interlocked.Increment(ref s_sequence);
            MachineName = Environment.MachineName;
            AppDomainName = AppDomain.CurrentDomain.FriendlyName;
            ThreadName = Thread.CurrentThread.Name ??
                Environment.CurrentManagedThreadId.ToString(CultureInfo.InvariantCulture);
        }

        public string Message { get; set; }
        public byte[] BinaryDataMessage { get; set; }
        public string MessageEncoding { get; set; }
        public string Category { get; set; }
        public int EventId { get; set; }
        public LogLevel Severity { get; set; }
        public string Title { get; set; }
        public DateTime TimeStamp { get; set; }
        public string MachineName { get; set; }
        public string AppDomainName { get; set; }
        public string ThreadName { get; set; }

        /// <summary>The error messages added to the entry, one a line; null while there is none.</summary>
        public object ErrorMessages => _errors.Count == 0 ? null : string.Join("\n", _errors);

        public int SequenceId { get; private set; }

        public void AddErrorMessage(string message)
        {
            if (message != null)
                _errors.Add(message);
        }

        /// <summary>A copy with the same values and sequence number.</summary>
        public LogEntry Clone()
        {
            var copy = (LogEntry)MemberwiseClone();
            copy.BinaryDataMessage = (byte[])BinaryDataMessage?.Clone();
            copy._errors = new List<string>(_errors);
            return copy;
        }

        internal IReadOnlyList<string> Errors => _errors;

        internal static Encoding TextEncoding(string name)
        {
            if (string.IsNullOrEmpty(name))
                return new UTF8Encoding(false);
            try
            {
                return Encoding.GetEncoding(name);
            }
            catch (ArgumentException)
            {
                throw new ArgumentException($"'{name}' names no text encoding", nameof(name));
            }
        }

        public override string ToString() => Message ?? string.Empty;
    }

    // ---- formatters --------------------------------------------------------------------------------

    public interface IFormatter
    {
        string Format(LogEntry entry);
        string Format(DateTime datatime);
        string LogHeader { get; }
        string Header { get; }
        string Footer { get; }
    }

    /// <summary>
    /// The formatters' common layout: the entry's own time stamp to the millisecond, invariant, so
    /// that a text depends on nothing but the entry.
    /// </summary>
    public abstract class Formatter : IFormatter
    {
        internal const string TimeLayout = "yyyy-MM-dd HH:mm:ss.fff";
        private static IFormatter s_default = new StandardFormatter();

        protected Formatter() { }

        /// <summary>What an appender without a formatter of its own uses; never null.</summary>
        public static IFormatter DefaultFormatter
        {
            get => s_default;
            set => s_default = value ?? new StandardFormatter();
        }

        public abstract string Format(LogEntry entry);

        public virtual string Format(DateTime datatime) => datatime.ToString(TimeLayout, CultureInfo.InvariantCulture);

        public virtual string Header => string.Empty;
        public virtual string Footer => string.Empty;
        public virtual string LogHeader => "Time | Level | Message";

        internal static LogEntry Required(LogEntry entry) => entry ?? throw new ArgumentNullException(nameof(entry));

        internal static string Level(LogEntry e) => e.Severity?.ToString() ?? "-";

        // Error messages follow the entry, each on a line of its own.
        internal static string WithErrors(LogEntry e, string line) =>
            e.Errors.Count == 0 ? line : line + "\n" + string.Join("\n", e.Errors.Select(x => "  ! " + x));
    }

    /// <summary>"time level message", with the header and footer it was given.</summary>
    public class SimpleFormatter : Formatter
    {
        private readonly string _header = string.Empty, _footer = string.Empty;

        public SimpleFormatter() { }

        public SimpleFormatter(string header, string footer)
        {
            _header = header;
            _footer = footer;
        }

        public override string Format(LogEntry entry)
        {
            Required(entry);
            return WithErrors(entry, $"{Format(entry.TimeStamp)} {Level(entry)} {entry.Message}");
        }

        public override string Format(DateTime datatime) => base.Format(datatime);

        public override string Header => _header;
        public override string Footer => _footer;
        public override string LogHeader => "Time Level Message";
    }

    /// <summary>Everything an entry holds, for reading a trace: number, time, level, thread, machine, title.</summary>
    public class DebugFormatter : Formatter
    {
        public override string Format(LogEntry entry)
        {
            Required(entry);
            var line = new StringBuilder();
            line.Append('#').Append(entry.SequenceId.ToString(CultureInfo.InvariantCulture)).Append(' ')
                .Append(Format(entry.TimeStamp)).Append(' ').Append(Level(entry))
                .Append(" [").Append(entry.ThreadName).Append('@').Append(entry.MachineName).Append(']');
            if (entry.EventId != 0)
                line.Append(" event ").Append(entry.EventId.ToString(CultureInfo.InvariantCulture));
            if (!string.IsNullOrEmpty(entry.Title))
                line.Append(' ').Append(entry.Title).Append(':');
            line.Append(' ').Append(entry.Message);
            if (entry.BinaryDataMessage != null)
                line.Append(" <").Append(Convert.ToHexString(entry.BinaryDataMessage)).Append('>');
            return WithErrors(entry, line.ToString());
        }

        public override string LogHeader => "#Sequence Time Level [Thread@Machine] Title: Message";
    }

    /// <summary>"time | level | category | message" between a header line and a footer line.</summary>
    public class StandardFormatter : Formatter
    {
        private readonly string _header;

        public StandardFormatter() : this("=== Log ===") { }

        public StandardFormatter(string headerText) => _header = headerText;

        public override string Format(LogEntry entry)
        {
            Required(entry);
            string category = string.IsNullOrEmpty(entry.Category) ? "" : entry.Category + " | ";
            return WithErrors(entry, $"{Format(entry.TimeStamp)} | {Level(entry),-11} | {category}{entry.Message}");
        }

        public override string Header => _header;
        public override string Footer => "=== End of log ===";
    }

    // ---- appenders ---------------------------------------------------------------------------------

    public interface IAppender
    {
        void Append(LogEntry entry);
        void AppendHeader();
        IFormatter Formatter { get; set; }
    }

    /// <summary>
    /// What every appender shares: the formatter (the default one while none is set), the masking
    /// of secrets, and the closed state. A subclass writes finished lines.
    /// </summary>
    public abstract class Appender : IAppender, IDisposable
    {
        private bool _closed;

        internal Appender() { }

        /// <summary>The formatter set on this appender; null means Formatter.DefaultFormatter.</summary>
        public IFormatter Formatter { get; set; }

        internal IFormatter Effective => Formatter ?? Logging.Formatter.DefaultFormatter;

        public virtual void AppendHeader()
        {
            IFormatter f = Effective;
            foreach (string line in new[] { f.Header, f.LogHeader })
            {
                if (!string.IsNullOrEmpty(line))
                    Emit(line);
            }
        }

        public virtual void Append(LogEntry entry)
        {
            if (entry == null)
                throw new ArgumentNullException(nameof(entry));
            Emit(Effective.Format(entry), entry);
        }

        /// <summary>Writes the footer once; a closed appender refuses entries until initialized again.</summary>
        public virtual void Close()
        {
            if (_closed)
                return;
            string footer = Effective.Footer;
            if (!string.IsNullOrEmpty(footer))
                Emit(footer);
            _closed = true;
        }

        public virtual void Initialize() => _closed = false;

        public void Dispose() => Close();

        private void Emit(string text, LogEntry entry = null)
        {
            if (_closed)
                throw new InvalidOperationException($"the {GetType().Name} is closed; " +
                                                    "call initialize() to write again");
            Write(Secrets.Mask(text ?? string.Empty), entry);
        }

        /// <summary>Writes one finished (masked) text; entry is null for a header or footer.</summary>
        internal abstract void Write(string text, LogEntry entry);
    }

    /// <summary>
    /// Writes to the process's standard output, one line per text, as UTF-8 to descriptor 1 itself
    /// at its current offset: Console keeps a duplicate of the descriptor, which misses a later
    /// redirection of it, and a FileStream writes at positions of its own.
    /// </summary>
    public class ConsoleAppender : Appender
    {
        public override void Append(LogEntry entry) => base.Append(entry);

        internal override unsafe void Write(string text, LogEntry entry)
        {
            byte[] bytes = Encoding.UTF8.GetBytes(text + "\n");
            fixed (byte* start = bytes)
            {
                for (long done = 0; done < bytes.Length;)
                {
                    long n = write(1, start + done, (nint)(bytes.Length - done));
                    if (n < 0)
                    {
                        int errno = System.Runtime.InteropServices.Marshal.GetLastPInvokeError();
                        if (errno == 4)  // EINTR
                            continue;
                        throw new IOException($"writing to the standard output failed (errno {errno})");
                    }
                    done += n;
                }
            }
        }

        [System.Runtime.InteropServices.DllImport("libc", SetLastError = true)]
        private static extern unsafe nint write(int fd, byte* buffer, nint count);
    }

    /// <summary>
    /// Writes to the debug output: the process keeps it in memory (Output), and debug listeners
    /// see it as well.
    /// </summary>
    public class DebugAppender : Appender
    {
        private static readonly object s_lock = new();
        private static readonly StringBuilder s_output = new();

        public override void Append(LogEntry entry) => base.Append(entry);

        internal override void Write(string text, LogEntry entry)
        {
            lock (s_lock)
                s_output.Append(text).Append('\n');
            System.Diagnostics.Debug.WriteLine(text);
        }

        /// <summary>What the debug appenders of the process wrote, and the record emptied when clear.</summary>
        public static string Output(bool clear)
        {
            lock (s_lock)
            {
                string text = s_output.ToString();
                if (clear)
                    s_output.Clear();
                return text;
            }
        }
    }

    /// <summary>Takes every entry and keeps none.</summary>
    public class NullAppender : Appender
    {
        public override void Append(LogEntry entry)
        {
            if (entry == null)
                throw new ArgumentNullException(nameof(entry));
        }

        public override void AppendHeader() { }
        public override void Close() { }

        internal override void Write(string text, LogEntry entry) { }
    }

    /// <summary>
    /// Appends lines to the file it was given, exactly that path (relative to the current folder
    /// when relative): no folder is made and no other file is opened; without a file name nothing
    /// is written. With UseDate a line with the date goes before the first entry of each day.
    /// </summary>
    public class FileAppender : Appender
    {
        private DateTime? _lastDate;
        private string _encoding = "utf-8";

        public FileAppender() { }

        public FileAppender(string fileName) => FileName = fileName;

        public FileAppender(string fileName, bool useDate)
        {
            FileName = fileName;
            UseDate = useDate;
        }

        public FileAppender(string fileName, IFormatter formatter)
        {
            FileName = fileName;
            Formatter = formatter;
        }

        public FileAppender(string fileName, bool useDate, IFormatter formatter)
        {
            FileName = fileName;
            UseDate = useDate;
            Formatter = formatter;
        }

        public string FileName { get; set; }
        public bool UseDate { get; set; }

        /// <summary>The name of the file's text encoding; refused when it names none.</summary>
        public string Encoding
        {
            get => _encoding;
            set
            {
                LogEntry.TextEncoding(value);
                _encoding = value;
            }
        }

        public override void Append(LogEntry entry) => base.Append(entry);

        public void Append(LogEntry[] logEntries)
        {
            if (logEntries == null)
                throw new ArgumentNullException(nameof(logEntries));
            foreach (LogEntry e in logEntries)
                Append(e);
        }

        public override void AppendHeader() => base.AppendHeader();

        public override void Close() => base.Close();

        internal override void Write(string text, LogEntry entry)
        {
            if (string.IsNullOrEmpty(FileName))
                throw new InvalidOperationException("the FileAppender has no file name to write to");
            if (UseDate && entry != null && _lastDate != entry.TimeStamp.Date)
            {
                _lastDate = entry.TimeStamp.Date;
                text = "# " + entry.TimeStamp.ToString("yyyy-MM-dd", CultureInfo.InvariantCulture) + "\n" + text;
            }
            // FileMode.Append creates the named file only; a missing folder is an error.
            using var file = Files.Open(FileName, FileMode.Append, FileAccess.Write, FileShare.ReadWrite);
            byte[] bytes = LogEntry.TextEncoding(_encoding).GetBytes(text + "\n");
            file.Write(bytes, 0, bytes.Length);
        }
    }

    /// <summary>
    /// Secrets that reach an appender are masked before any text is written: the values of
    /// secret-bearing fields (password, secret, token, key, authorization and the like, as
    /// "name=value" or "name: value"), the arguments of the protocol commands that carry
    /// credentials (POP3 PASS, SMTP AUTH, IMAP LOGIN and AUTHENTICATE) and the credentials of a URL.
    /// </summary>
    internal static class Secrets
    {
        internal const string Masked = "********";

        private static readonly Regex[] s_rules =
        {
            // Authorization: Basic xxx / Bearer xxx, before the general field rule takes the scheme.
            new(@"(?im)\b((?:proxy-)?authorization\s*[:=]\s*(?:basic|bearer|digest|ntlm|negotiate)\s+)[^\s,;]+"),
            // The name may be camel-cased (clientSecret) or quoted, as JSON and literals write it.
            new(@"(?i)\b([a-z0-9_-]*?(?:password|passwd|pwd|secret|token|api[_-]?key|apikey|auth[_-]?info|credentials?)[""']?\s*[:=]\s*)(""[^""]*""|'[^']*'|[^\s,;&]+)"),
            // Protocol commands, as their clients write them (upper case, so that prose stays as it is).
            new(@"\b(PASS\s+)(?:""[^""]*""|\S+)"),
            new(@"\b(AUTH\s+[A-Z0-9_-]+\s+)\S+"),
            new(@"\b(LOGIN\s+(?:""[^""]*""|\S+)\s+)(?:""[^""]*""|\S+)"),
            new(@"\b(AUTHENTICATE\s+[A-Z0-9_-]+\s+)\S+"),
            new(@"(?i)(\b[a-z][a-z0-9+.-]*://[^\s:/@]+:)[^\s@/]+(?=@)"),
        };

        public static string Mask(string text)
        {
            foreach (Regex rule in s_rules)
                text = rule.Replace(text, m => m.Groups[1].Value + Masked);
            return text;
        }
    }

    /// <summary>The appenders a logger writes to, in order.</summary>
    public class AppenderCollection : List<IAppender>
    {
        public new int Add(IAppender value)
        {
            base.Add(value ?? throw new ArgumentNullException(nameof(value)));
            return Count - 1;
        }

        public new void AddRange(IEnumerable<IAppender> value)
        {
            if (value == null)
                throw new ArgumentNullException(nameof(value));
            foreach (IAppender a in value)
                Add(a);
        }
    }

    // ---- loggers -----------------------------------------------------------------------------------

    /// <summary>
    /// Writes entries to its appenders: write_line and write_if make one entry each; write adds text
    /// to the line that the next write_line (or disposal) ends, as console output does. Plain writes
    /// are made at the logger's own severity, write_if with a level at that level when it is enabled.
    /// </summary>
    public class Logger : IDisposable
    {
        private static readonly Lazy<Logger> s_debug =
            new(() => new Logger("Debug", LogLevel.Trace, new IAppender[] { new DebugAppender() }));

        private readonly StringBuilder _pending = new();
        private AppenderCollection _appenders = new();
        private bool _disposed;

        internal Logger(string name, LogLevel severity, IEnumerable<IAppender> appenders)
        {
            Name = name;
            Severity = severity;
            foreach (IAppender a in appenders)
                _appenders.Add(a);
        }

        /// <summary>The process's debug logger: every level, to the debug output.</summary>
        public static Logger Debug => s_debug.Value;

        public LogLevel Severity { get; set; }
        public string Name { get; }

        public AppenderCollection Appenders
        {
            get => _appenders;
            set => _appenders = value ?? new AppenderCollection();
        }

        public void WriteLine() => Flush(string.Empty);
        public void WriteLine(string message) => Flush(message);
        public void WriteLine(object message) => Flush(Text(message));

        public void Write(string message)
        {
            Live();
            _pending.Append(message);
        }

        public void Write(object message) => Write(Text(message));

        public void WriteIf(bool condition, string message)
        {
            if (condition)
                WriteLine(message);
        }

        public void WriteIf(bool condition, object message)
        {
            if (condition)
                WriteLine(message);
        }

        public void WriteIf(LogLevel condition, string message)
        {
            if (IsEnabled(condition))
                Flush(message, condition);
        }

        /// <summary>Whether the logger writes entries of this level: at least its own severity.</summary>
        public bool IsEnabled(LogLevel level) => LogLevel.AtLeast(level, Severity);

        public void WriteFormat(string format, object[] arguments)
        {
            if (format == null)
                throw new ArgumentNullException(nameof(format));
            object[] values = (arguments ?? Array.Empty<object>()).Select(a => (object)Text(a)).ToArray();
            string text;
            try
            {
                text = string.Format(CultureInfo.InvariantCulture, format, values);
            }
            catch (FormatException)
            {
                throw new FormatException($"the format '{format}' does not fit its {values.Length} argument(s)");
            }
            WriteLine(text);
        }

        public void Dispose()
        {
            if (_disposed)
                return;
            if (_pending.Length > 0)
                Flush(string.Empty);
            _disposed = true;
            foreach (IAppender a in _appenders)
            {
                if (a is Appender closing)
                    closing.Close();
            }
        }

        private void Flush(string message, LogLevel level = null)
        {
            Live();
            string text = _pending + (message ?? string.Empty);
            _pending.Clear();
            var entry = new LogEntry(text, level ?? Severity ?? LogLevel.Information) { Category = Name };
            foreach (IAppender a in _appenders)
                a.Append(entry);
        }

        private void Live()
        {
            if (_disposed)
                throw new ObjectDisposedException(nameof(Logger), $"the logger '{Name}' is disposed");
        }

        // A value's text as a user reads it: invariant numbers, lists in brackets, nothing for null.
        internal static string Text(object value) => value switch
        {
            null => string.Empty,
            string s => s,
            bool b => b ? "True" : "False",
            IFormattable f => f.ToString(null, CultureInfo.InvariantCulture),
            byte[] bytes => Convert.ToHexString(bytes),
            IEnumerable items => "[" + string.Join(", ", items.Cast<object>().Select(Text)) + "]",
            _ => value.ToString(),
        };
    }

    /// <summary>The process's named loggers.</summary>
    public static class LoggerManager
    {
        private static readonly Dictionary<string, Logger> s_loggers = new(StringComparer.Ordinal);

        public static Logger CreateLogger(string name, Appender appender) =>
            CreateLogger(name, LogLevel.Information, appender);

        public static Logger CreateLogger(string name, Appender[] appenders) =>
            CreateLogger(name, LogLevel.Information, appenders);

        public static Logger CreateLogger(string name, LogLevel severity, Appender appender) =>
            CreateLogger(name, severity, new[] { appender ?? throw new ArgumentNullException(nameof(appender)) });

        /// <summary>A new logger under this name, replacing the one that had it.</summary>
        public static Logger CreateLogger(string name, LogLevel severity, Appender[] appenders)
        {
            if (name == null)
                throw new ArgumentNullException(nameof(name));
            if (appenders == null)
                throw new ArgumentNullException(nameof(appenders));
            if (appenders.Any(a => a == null))
                throw new ArgumentException("the appenders hold a null item", nameof(appenders));
            var logger = new Logger(name, severity, appenders);
            s_loggers[name] = logger;
            return logger;
        }

        public static Logger GetLogger(string name) =>
            name != null && s_loggers.TryGetValue(name, out Logger l) ? l : null;

        public static void AddLogger(string name, Logger logger) =>
            s_loggers[name ?? throw new ArgumentNullException(nameof(name))] =
                logger ?? throw new ArgumentNullException(nameof(logger));

        public static void RemoveLogger(string name)
        {
            if (name != null)
                s_loggers.Remove(name);
        }

        public static bool ContainsLogger(string name) => name != null && s_loggers.ContainsKey(name);
    }

    public class LoggingException : Exception
    {
        public LoggingException() : base("a logging operation failed") { }
        public LoggingException(string message) : base(message) { }
    }
}
