using System.Net;
using System.Text.RegularExpressions;

namespace Orvane.Email
{
    /// <summary>The little HTML handling that the model's bodies need: plain text, links, charset.</summary>
    internal static class HtmlText
    {
        private const RegexOptions Html =
            RegexOptions.IgnoreCase | RegexOptions.Singleline | RegexOptions.CultureInvariant;

        private static readonly Regex Hidden = new Regex(@"<(script|style|head)\b.*?</\1\s*>", Html);
        private static readonly Regex Anchor =
            new Regex(@"<a\b[^>]*?\bhref\s*=\s*[""']([^""']*)[""'][^>]*>(.*?)</a\s*>", Html);
        private static readonly Regex Break = new Regex(@"<br\s*/?>|</(p|div|li|tr|h[1-6])\s*>", Html);
        private static readonly Regex Tag = new Regex(@"<[^>]*>", Html);
        private static readonly Regex Charset = new Regex(@"<meta\b[^>]*?\bcharset\s*=\s*[""']?([\w.:-]+)", Html);

        /// <summary>The text a reader sees; with showUrl each link keeps its target as "text &lt;url&gt;".</summary>
        public static string ToText(string html, bool showUrl)
        {
            if (string.IsNullOrEmpty(html))
                return string.Empty;
            string text = Hidden.Replace(html, string.Empty);
            if (showUrl)
                text = Anchor.Replace(text, "$2 &lt;$1&gt;");  // escaped, so that the tag pass keeps them
            text = Break.Replace(text, "\n");
            text = Tag.Replace(text, string.Empty);
            return WebUtility.HtmlDecode(text).Trim();
        }

        /// <summary>The charset that a meta element of the document names, or null.</summary>
        public static string DeclaredCharset(string html)
        {
            Match m = html == null ? Match.Empty : Charset.Match(html);
            return m.Success ? m.Groups[1].Value : null;
        }

        /// <summary>The document without the tags that refer to the resource "cid:id", such as its img.</summary>
        public static string DropLinks(string html, string contentId)
        {
            if (string.IsNullOrEmpty(html))
                return html;
            string target = Regex.Escape("cid:" + contentId);
            return Regex.Replace(html, $@"<[^>]*[""']{target}[""'][^>]*>", string.Empty, Html);
        }
    }
}
