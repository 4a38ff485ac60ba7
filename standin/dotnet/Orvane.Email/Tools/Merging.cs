using System;
using System.Collections;
using System.Collections.Generic;
using System.Globalization;
using System.Linq;
using System.Text;
using System.Text.RegularExpressions;

namespace Orvane.Email.Tools.Merging
{
    /// <summary>
    /// Fills a template message from a source message. The template's subject, bodies, views of text and
    /// header values hold placeholders: {{Field}} is a field of the source (Subject, Body, HtmlBody, From,
    /// Sender, To, Cc, Bcc, ReplyTo, Date, MessageId, or any header of the source by its name),
    /// {{Routine(Field)}} the field through a registered routine (Upper, Lower, Trim, Count), and
    /// {{#List}}...{{/List}} repeats its text once per recipient of To, Cc, Bcc or ReplyTo (with
    /// Address, DisplayName, Name, User, Host and Index) or per attachment (Name, MediaType, Size,
    /// Index). A field the source lacks, an unknown routine or a broken section is an error that
    /// names it and where it stands; nothing is left half filled.
    /// </summary>
    public class TemplateEngine
    {
        private static readonly string[] s_lists = { "To", "Cc", "Bcc", "ReplyTo", "Attachments" };
        private readonly MailMessage _template;
        private Dictionary<string, Func<object, string, string>> _routines;

        public TemplateEngine(string fileName)
            : this(MailMessage.Load(fileName ?? throw new ArgumentNullException(nameof(fileName)))) { }

        public TemplateEngine(MailMessage templateMessage)
        {
            _template = templateMessage ?? throw new ArgumentNullException(nameof(templateMessage));
            Reset();
        }

        public bool IsRoutineRegistered(string name) => name != null && _routines.ContainsKey(name);

        public void UnregisterRoutine(string name) =>
            _routines.Remove(name ?? throw new ArgumentNullException(nameof(name)));

        /// <summary>Back to the engine as it was made: the built-in routines registered again.</summary>
        public void Reset() =>
            _routines = new Dictionary<string, Func<object, string, string>>(StringComparer.OrdinalIgnoreCase)
            {
                ["Upper"] = (v, f) => Text(v, f).ToUpperInvariant(),
                ["Lower"] = (v, f) => Text(v, f).ToLowerInvariant(),
                ["Trim"] = (v, f) => Text(v, f).Trim(),
                ["Count"] = (v, f) => v is IList list ? list.Count.ToString(CultureInfo.InvariantCulture)
                    : throw new InvalidOperationException($"the routine 'Count' takes a list field, and '{f}' is none"),
            };

        /// <summary>The fields the template uses, in order of first use; a section's own as "List.Field".</summary>
        public IEnumerable<string> GetTemplateFields()
        {
            var names = new List<string>();
            foreach ((string where, string text) in Parts(_template))
                Collect(Parse(text, where), null, names);
            return names.Distinct(StringComparer.OrdinalIgnoreCase).ToList();
        }

        /// <summary>A new message: the template with every placeholder filled from the source.</summary>
        public MailMessage Merge(MailMessage source)
        {
            if (source == null)
                throw new ArgumentNullException(nameof(source));
            var missing = new Missing();
            // Only what holds a placeholder is filled and set: every other part and field of the
            // template stays as it was read (a field folded as the template folds it).
            var filled = new Dictionary<string, string>();
            var budget = new Budget();
            foreach ((string where, string text) in Parts(_template))
            {
                List<Node> nodes = Parse(text, where);
                if (nodes.Any(n => n is not Literal))
                    filled[where] = Fill(nodes, new Scope(source, null, 0, null), where, missing, budget);
            }
            if (missing.Names.Count > 0)
                throw new InvalidOperationException(
                    "the source message has no field " + string.Join(", ", missing.Names) +
                    " (a field is a message property or a header of the source)");

            MailMessage merged = _template.Clone();
            if (filled.TryGetValue("Subject", out string subject))
                merged.Subject = subject;
            if (filled.TryGetValue("Body", out string body))
                merged.Body = body;
            if (filled.TryGetValue("HtmlBody", out string html))
                merged.HtmlBody = html;
            for (int i = 0; i < merged.AlternateViews.Count; i++)
                if (ViewPart(merged.AlternateViews[i], i) is string part && filled.TryGetValue(part, out string view))
                    merged.AlternateViews[i].SetText(view);
            foreach (MimeKit.Header h in merged.OtherHeaders)
            {
                if (filled.TryGetValue("header " + h.Field, out string value))
                    h.Value = value;
            }
            // The clone's added fields, those with placeholders filled, in their order.
            ((IList)merged.Headers).Clear();
            for (int i = 0; i < _template.Headers.Count; i++)
            {
                string name = _template.Headers.GetKey(i);
                merged.Headers.Add_(name,
                    filled.TryGetValue($"field {i + 1} ({name})", out string value) ? value : _template.Headers.Get(i));
            }
            if (merged.To.Count == 0 && merged.CC.Count == 0 && merged.Bcc.Count == 0)
            {
                // A template without recipients goes to the source's.
                merged.To = source.To.Copy();
                merged.CC = source.CC.Copy();
            }
            return merged;
        }

        // ---- the template's texts and their parse ----------------------------------------------------

        private static IEnumerable<(string, string)> Parts(MailMessage m)
        {
            yield return ("Subject", m.Subject ?? "");
            yield return ("Body", m.Body ?? "");
            yield return ("HtmlBody", m.HtmlBody ?? "");
            for (int i = 0; i < m.AlternateViews.Count; i++)
                if (ViewPart(m.AlternateViews[i], i) is string view)
                    yield return (view, Messages.MimeConverter.ViewText(m.AlternateViews[i]));
            foreach (MimeKit.Header h in m.OtherHeaders)
                yield return ("header " + h.Field, h.Value ?? "");
            for (int i = 0; i < m.Headers.Count; i++)
                yield return ($"field {i + 1} ({m.Headers.GetKey(i)})", m.Headers.Get(i) ?? "");
        }

        // A view of text is filled as a body is; one of other content holds no text to fill (null).
        private static string ViewPart(AlternateView v, int index) =>
            v.MediaType.StartsWith("text/", StringComparison.OrdinalIgnoreCase)
                ? $"view {index + 1} ({v.MediaType.Split(';')[0].Trim()})" : null;

        private abstract record Node(int Line);
        private sealed record Literal(string Text) : Node(0);
        private sealed record Field(string Name, string Routine, int Line) : Node(Line);
        private sealed record Section(string Name, List<Node> Body, int Line) : Node(Line);

        // Sections deeper than this, or a merge that writes more than this into its texts together, are
        // refused: no real template comes near them, and a section repeats its text once per item, so
        // nesting multiplies the output (and a template may have any number of texts).
        internal const int MaxSectionDepth = 32, MaxMergedLength = 16 << 20;

        // Linear in time whatever the text: no backtracking over a long placeholder.
        private static readonly Regex s_inner = new(
            @"^\s*(?<mark>[#/])?\s*(?<a>[A-Za-z][A-Za-z0-9_.-]*)\s*(?:\(\s*(?<b>[A-Za-z][A-Za-z0-9_.-]*)\s*\))?\s*$",
            RegexOptions.NonBacktracking);

        // One pass over the text: each "{{" to the first "}}" after it, lines counted on the way.
        private static List<Node> Parse(string text, string where)
        {
            var root = new List<Node>();
            var open = new Stack<(Section section, List<Node> into)>();
            List<Node> into = root;
            int at = 0, line = 1, counted = 0;
            int LineAt(int index)
            {
                for (; counted < index; counted++)
                    if (text[counted] == '\n')
                        line++;
                return line;
            }
            while (at < text.Length)
            {
                int start = text.IndexOf("{{", at, StringComparison.Ordinal);
                if (start < 0)
                    break;
                int end = text.IndexOf("}}", start + 2, StringComparison.Ordinal);
                if (end < 0)
                    throw new FormatException($"a placeholder in {where} at line {LineAt(start)} " +
                                              $"is not closed with '}}}}'");
                if (start > at)
                    into.Add(new Literal(text.Substring(at, start - at)));
                at = end + 2;
                int tagLine = LineAt(start);
                string tag = text.Substring(start, at - start);
                Match p = s_inner.Match(tag.Substring(2, tag.Length - 4));
                if (!p.Success)
                    throw new FormatException($"'{Shown(tag)}' in {where} at line {tagLine} is no placeholder: " +
                                              "write {{Field}}, {{Routine(Field)}}, {{#List}} or {{/List}}");
                string mark = p.Groups["mark"].Value, a = p.Groups["a"].Value;
                bool call = p.Groups["b"].Success;
                if (mark == "#")
                {
                    if (call)
                        throw new FormatException($"a section cannot call a routine: '{tag}' in {where} " +
                                                  $"at line {tagLine}");
                    if (open.Count == MaxSectionDepth)
                        throw new FormatException($"sections nest deeper than {MaxSectionDepth} levels: " +
                                                  $"'{tag}' in {where} " +
                                                  $"at line {tagLine}");
                    var s = new Section(a, new List<Node>(), tagLine);
                    into.Add(s);
                    open.Push((s, into));
                    into = s.Body;
                }
                else if (mark == "/")
                {
                    if (open.Count == 0 || !open.Peek().section.Name.Equals(a, StringComparison.OrdinalIgnoreCase))
                        throw new FormatException(open.Count == 0
                            ? $"'{tag}' in {where} at line {tagLine} closes no open section"
                            : $"'{tag}' in {where} at line {tagLine} closes '{a}' while '{open.Peek().section.Name}' " +
                              $"(opened at line {open.Peek().section.Line}) is open");
                    into = open.Pop().into;
                }
                else
                {
                    into.Add(call ? new Field(p.Groups["b"].Value, a, tagLine) : new Field(a, null, tagLine));
                }
            }
            if (at < text.Length)
                into.Add(new Literal(text.Substring(at)));
            if (open.Count > 0)
                throw new FormatException($"the section '{open.Peek().section.Name}' opened in {where} at line " +
                                          $"{open.Peek().section.Line} is not closed");
            return root;
        }

        // A tag as an error shows it: a long one cut short.
        private static string Shown(string tag) => tag.Length <= 80 ? tag : tag[..60] + "..." + tag[^10..];

        private static void Collect(List<Node> nodes, string section, List<string> names)
        {
            foreach (Node n in nodes)
            {
                if (n is Field f)
                    names.Add(section != null && IsItemField(section, f.Name) ? section + "." + f.Name : f.Name);
                else if (n is Section s)
                {
                    names.Add(s.Name);
                    Collect(s.Body, s.Name, names);
                }
            }
        }

        // ---- filling -----------------------------------------------------------------------------------

        private sealed record Scope(MailMessage Message, object Item, int Index, Scope Outer);

        // What one merge has done in all its texts (the subject, the bodies, the header fields): the
        // characters it wrote, and the placeholders and section items it reached (at most MaxMergedLength
        // of either), so that a section repeated without output is bounded too.
        private sealed class Budget
        {
            public long Written, Steps;
        }

        // The placeholders the source has no field for, each once in order of first use: a section may
        // reach one many times over.
        private sealed class Missing
        {
            private readonly HashSet<string> _seen = new();
            public List<string> Names { get; } = new();

            public void Add(string placeholder)
            {
                if (_seen.Add(placeholder))
                    Names.Add(placeholder);
            }
        }

        private string Fill(List<Node> nodes, Scope scope, string where, Missing missing, Budget budget)
        {
            var sb = new StringBuilder();
            Fill(nodes, scope, where, missing, budget, sb, Shape(where), null);
            return sb.ToString();
        }

        private enum Target { Text, Html, Header }

        // The HTML body and an HTML view take values as text, a header field takes them on its own line.
        private static Target Shape(string where) =>
            where == "HtmlBody" || where.StartsWith("view ", StringComparison.Ordinal) &&
                where.EndsWith("(text/html)", StringComparison.OrdinalIgnoreCase) ? Target.Html
            : where == "Body" || where.StartsWith("view ", StringComparison.Ordinal) ? Target.Text : Target.Header;

        private static string Placed(string value, Target target) => target switch
        {
            Target.Html => System.Net.WebUtility.HtmlEncode(value),
            Target.Header => OneLine(value),
            _ => value,
        };

        // Line breaks of a value become blanks, so that a value cannot end its field and start another.
        private static string OneLine(string value)
        {
            if (value.IndexOfAny(new[] { '\r', '\n' }) < 0)
                return value;
            var sb = new StringBuilder(value.Length);
            for (int i = 0; i < value.Length; i++)
            {
                char c = value[i];
                if (c == '\r' || c == '\n')
                {
                    if (c == '\r' && i + 1 < value.Length && value[i + 1] == '\n')
                        i++;
                    sb.Append(' ');
                }
                else
                    sb.Append(c);
            }
            return sb.ToString();
        }

        // `within` is the innermost section the nodes repeat in, none at the top.
        private void Fill(List<Node> nodes, Scope scope, string where, Missing missing, Budget budget,
                          StringBuilder sb, Target target, Section within)
        {
            foreach (Node n in nodes)
            {
                string put = null;
                switch (n)
                {
                    case Literal l:
                        put = l.Text;
                        break;
                    case Field f:
                        Step(budget, where, f.Name, f.Line, within);
                        if (!TryValue(scope, f.Name, out object value))
                        {
                            missing.Add($"'{f.Name}' ({where}, line {f.Line})");
                            break;
                        }
                        if (f.Routine == null)
                        {
                            put = Placed(Text(value, f.Name), target);
                            break;
                        }
                        if (!_routines.TryGetValue(f.Routine, out var routine))
                            throw new InvalidOperationException(
                                $"the routine '{f.Routine}' in {where} at line {f.Line} is not registered" +
                                (_routines.Count == 0 ? ""
                                    : $" (registered: {string.Join(", ", _routines.Keys.OrderBy(k => k))})"));
                        put = Placed(routine(value, f.Name), target);
                        break;
                    case Section s:
                        if (!TryValue(scope, s.Name, out object list))
                        {
                            missing.Add($"'{s.Name}' ({where}, line {s.Line})");
                            break;
                        }
                        if (list is not IList items || list is string)
                            throw new InvalidOperationException(
                                $"the section '{s.Name}' in {where} at line {s.Line} repeats over a list field " +
                                $"({string.Join(", ", s_lists)}), and '{s.Name}' is none");
                        for (int i = 0; i < items.Count; i++)
                        {
                            Step(budget, where, s.Name, s.Line, s);
                            Fill(s.Body, new Scope(scope.Message, items[i], i + 1, scope), where, missing, budget, sb,
                                 target, s);
                        }
                        break;
                }
                if (put != null)
                {
                    budget.Written += put.Length;
                    if (budget.Written > MaxMergedLength)
                        throw new InvalidOperationException(
                            $"the merge grows beyond {MaxMergedLength} characters in {where}" +
                            (n is Field field ? $" at '{field.Name}' (line {field.Line})" : "") + Repeated(within));
                    sb.Append(put);
                }
            }
        }

        private static void Step(Budget budget, string where, string name, int line, Section within)
        {
            if (++budget.Steps > MaxMergedLength)
                throw new InvalidOperationException(
                    $"the merge reaches more than {MaxMergedLength} placeholders and section items in {where} " +
                    $"at '{name}' (line {line})" + Repeated(within));
        }

        private static string Repeated(Section within) =>
            within == null ? "" : $"; the section '{within.Name}' (line {within.Line}) repeats too often";

        private static bool IsItemField(string section, string name) =>
            (section.Equals("Attachments", StringComparison.OrdinalIgnoreCase)
                ? new[] { "Name", "MediaType", "Size", "Index" }
                : new[] { "Address", "DisplayName", "Name", "User", "Host", "Index" })
            .Contains(name, StringComparer.OrdinalIgnoreCase);

        // The innermost item's own fields first, then the message's.
        private static bool TryValue(Scope scope, string name, out object value)
        {
            for (Scope s = scope; s != null; s = s.Outer)
            {
                if (s.Item != null && ItemValue(s, name, out value))
                    return true;
            }
            return MessageValue(scope.Message, name, out value);
        }

        private static bool ItemValue(Scope s, string name, out object value)
        {
            string n = name.ToLowerInvariant();
            value = n == "index" ? s.Index.ToString(CultureInfo.InvariantCulture) : null;
            if (value != null)
                return true;
            value = s.Item switch
            {
                // A field the item's kind has reads empty where this item lacks it (an attachment without a name).
                MailAddress a => n switch
                {
                    "address" => a.Address ?? "",
                    "displayname" => a.DisplayName ?? "",
                    "name" => (string.IsNullOrEmpty(a.DisplayName) ? a.Address : a.DisplayName) ?? "",
                    "user" => a.User ?? "",
                    "host" => a.Host ?? "",
                    _ => null,
                },
                Attachment t => n switch
                {
                    "name" => t.Name ?? "",
                    "mediatype" => t.MediaType ?? "",
                    "size" => t.Content.Length.ToString(CultureInfo.InvariantCulture),
                    _ => null,
                },
                _ => null,
            };
            return value != null;
        }

        private static bool MessageValue(MailMessage m, string name, out object value)
        {
            value = name.ToLowerInvariant() switch
            {
                "subject" => m.Subject,
                "body" => m.Body,
                "htmlbody" => m.HtmlBody,
                "from" => m.From,
                "sender" => m.Sender,
                "to" => m.To,
                "cc" => m.CC,
                "bcc" => m.Bcc,
                "replyto" => m.ReplyToList,
                "date" => m.Date == default ? null
                    : m.Date.ToString("yyyy-MM-dd HH:mm:ss", CultureInfo.InvariantCulture),
                "messageid" => m.MessageId,
                "attachments" => m.Attachments,
                _ => m.Headers.Get(name) ??
                     m.OtherHeaders.FirstOrDefault(h => h.Field.Equals(name,
                         StringComparison.OrdinalIgnoreCase))?.Value?.Trim(),
            };
            return value != null;
        }

        private static string Text(object value, string field) => value switch
        {
            string s => s,
            MailAddressCollection list => list.ToString(),
            AttachmentCollection list => string.Join(", ", list.Select(a => a.Name)),
            _ => value?.ToString() ?? "",
        };
    }
}
