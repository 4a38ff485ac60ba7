using System;
using System.Net;
using System.Text;
using System.Text.RegularExpressions;

namespace Orvane.Email.Messages
{
    /// <summary>The little HTML handling that the model's bodies need: plain text, links, charset.</summary>
    /// <remarks>Each pass finds an opening, then the first closing after it, and never looks again for a
    /// closing it has once found missing: a lazy match to a closing that never comes would scan to the end
    /// from every opening, quadratic in hostile input.</remarks>
    internal static class HtmlText
    {
        private const RegexOptions Html =
            RegexOptions.IgnoreCase | RegexOptions.Singleline | RegexOptions.CultureInvariant;

        // <script ...>...</script>, <style>, <head> and what they hold: none of it is shown.
        private static readonly Regex HiddenOpen = new Regex(@"<(?:(script)|(style)|(head))\b", Html);
        private static readonly Regex[] HiddenClose =
            { new Regex(@"</script\s*>", Html), new Regex(@"</style\s*>", Html), new Regex(@"</head\s*>", Html) };
        private static readonly Regex AnchorOpen = new Regex(@"<a\b", Html);
        private static readonly Regex AnchorHead =
            new Regex(@"\G<a\b[^>]*?\bhref\s*=\s*[""']([^""']*)[""'][^>]*>", Html);
        private static readonly Regex AnchorClose = new Regex(@"</a\s*>", Html);
        private static readonly Regex Break = new Regex(@"<br\s*/?>|</(p|div|li|tr|h[1-6])\s*>", Html);
        private static readonly Regex MetaOpen = new Regex(@"<meta\b", Html);
        private static readonly Regex Charset = new Regex(@"\G<meta\b[^>]*?\bcharset\s*=\s*[""']?([\w.:-]+)", Html);

        /// <summary>The text a reader sees; with showUrl each link keeps its target as "text &lt;url&gt;".</summary>
        public static string ToText(string html, bool showUrl)
        {
            if (string.IsNullOrEmpty(html))
                return string.Empty;
            string text = DropHidden(html);
            if (showUrl)
                text = ShowLinks(text);  // the targets escaped, so that the tag pass keeps them
            text = Break.Replace(text, "\n");
            text = DropTags(text);
            return WebUtility.HtmlDecode(text).Trim();
        }

        /// <summary>The charset that a meta element of the document names, or null.</summary>
        public static string DeclaredCharset(string html)
        {
            if (html == null)
                return null;
            for (Match open = MetaOpen.Match(html); open.Success;)
            {
                Match m = Charset.Match(html, open.Index);
                if (m.Success)
                    return m.Groups[1].Value;
                // Later openings before this tag's end search a part of the same attributes.
                int end = html.IndexOf('>', open.Index);
                if (end < 0)
                    return null;
                open = MetaOpen.Match(html, end + 1);
            }
            return null;
        }

        /// <summary>The document without the tags that refer to the resource "cid:id", such as its img.</summary>
        public static string DropLinks(string html, string contentId)
        {
            if (string.IsNullOrEmpty(html))
                return html;
            string target = "cid:" + contentId;
            var link = new Regex($@"[""']{Regex.Escape(target)}[""']", Html);
            int linkLength = target.Length + 2, lastEnd = html.LastIndexOf('>');
            var kept = new StringBuilder(html.Length);
            int at = 0, copied = 0;
            for (int open; (open = html.IndexOf('<', at)) >= 0;)
            {
                int end = html.IndexOf('>', open);
                if (end < 0)
                    break;
                // A link starts before the tag's first '>' (an id may hold a '>', so it can end past it)
                // and needs a '>' after it; the last such link ends the tag. An opening inside this tag
                // sees a part of the same links, so none of them can match where this one did not.
                int limit = Math.Min(html.Length, end + linkLength), linked = -1;
                for (Match m = link.Match(html, open + 1, limit - open - 1); m.Success && m.Index < end;
                     m = link.Match(html, m.Index + 1, limit - m.Index - 1))
                    if (m.Index + m.Length <= lastEnd)
                        linked = m.Index + m.Length;
                if (linked >= 0)
                {
                    kept.Append(html, copied, open - copied);
                    end = html.IndexOf('>', linked);
                    copied = end + 1;
                }
                at = end + 1;
            }
            return copied == 0 ? html : kept.Append(html, copied, html.Length - copied).ToString();
        }

        private static string DropHidden(string html)
        {
            var kept = new StringBuilder(html.Length);
            var unclosed = new bool[HiddenClose.Length];
            int copied = 0;
            for (Match open = HiddenOpen.Match(html); open.Success;)
            {
                int kind = open.Groups[1].Success ? 0 : open.Groups[2].Success ? 1 : 2;
                Match close = unclosed[kind] ? Match.Empty : HiddenClose[kind].Match(html, open.Index + open.Length);
                if (!close.Success)
                {
                    // No closing after this one, so none after a later opening either: it stays as text.
                    unclosed[kind] = true;
                    open = HiddenOpen.Match(html, open.Index + 1);
                    continue;
                }
                kept.Append(html, copied, open.Index - copied);
                copied = close.Index + close.Length;
                open = HiddenOpen.Match(html, copied);
            }
            return copied == 0 ? html : kept.Append(html, copied, html.Length - copied).ToString();
        }

        // Each <a href="url">text</a> becomes "text &lt;url&gt;".
        private static string ShowLinks(string html)
        {
            var shown = new StringBuilder(html.Length);
            int copied = 0;
            for (Match open = AnchorOpen.Match(html); open.Success;)
            {
                // A head needs a '>' after it; without one each of its href would scan to the end.
                int end = html.IndexOf('>', open.Index);
                if (end < 0)
                    break;
                Match head = AnchorHead.Match(html, open.Index);
                if (!head.Success)
                {
                    // Later openings before this tag's end search a part of the same attributes.
                    open = AnchorOpen.Match(html, end + 1);
                    continue;
                }
                int inner = head.Index + head.Length;
                Match close = AnchorClose.Match(html, inner);
                if (!close.Success)
                    break;  // a later link's head ends no earlier, so no closing follows it either
                shown.Append(html, copied, open.Index - copied).Append(html, inner, close.Index - inner)
                     .Append(" &lt;").Append(head.Groups[1].Value).Append("&gt;");
                copied = close.Index + close.Length;
                open = AnchorOpen.Match(html, copied);
            }
            return copied == 0 ? html : shown.Append(html, copied, html.Length - copied).ToString();
        }

        // Drops each "<...>"; a '<' with no '>' after it stays, and so does all that follows.
        private static string DropTags(string html)
        {
            var kept = new StringBuilder(html.Length);
            int at = 0;
            for (int open; (open = html.IndexOf('<', at)) >= 0;)
            {
                int end = html.IndexOf('>', open + 1);
                if (end < 0)
                    break;
                kept.Append(html, at, open - at);
                at = end + 1;
            }
            return kept.Append(html, at, html.Length - at).ToString();
        }
    }
}
