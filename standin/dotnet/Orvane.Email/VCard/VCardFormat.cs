// Our own vCard reader and writer: versions 2.1, 3.0 and 4.0 are read; 2.1 and 3.0 are written
// on request, 4.0 when a contact read from a 4.0 card is saved without options. Lines are unfolded
// and folded at 75 octets, texts escaped by the version's rules, 2.1 texts outside ASCII carried
// as quoted-printable UTF-8, binary values as base64 (4.0: data URIs).
using System;
using System.Collections.Generic;
using System.Globalization;
using System.IO;
using System.Linq;
using System.Text;
using System.Text.RegularExpressions;
using Orvane.Email.Mime;

namespace Orvane.Email.PersonalInfo.VCard
{
    // One content line: group.NAME;PARAM=a,b;BARE:value. The value stays bytes in its reader
    // until it is asked for as text.
    internal sealed class VCardLine
    {
        public string Name;
        public readonly List<KeyValuePair<string, string>> Params = new List<KeyValuePair<string, string>>();
        internal VCardLineReader Source;
        internal int Start, Count;
        private string value;

        public string Value => value ??= Source.Decode(this);

        // The value's bytes as read (valid until the next line is read).
        internal Span<byte> Bytes => Source.Bytes(this);

        public IEnumerable<string> Param(string name) =>
            Params.Where(p => p.Key == name).Select(p => p.Value);

        public string First(string name) => Param(name).FirstOrDefault();

        public bool Has(string name, string value) =>
            Param(name).Any(v => string.Equals(v, value, StringComparison.OrdinalIgnoreCase));
    }

    internal static class VCardReader
    {
        // Cards hold cards (agents); a bound depth keeps a hostile input from exhausting the stack.
        internal const int MaxDepth = 8;

        internal static Encoding EncodingOf(string name)
        {
            if (name is null) return new UTF8Encoding(false);
            try { return Encoding.GetEncoding(name); }
            catch (ArgumentException) { throw new ArgumentException("unknown text encoding '" + name + "'", "encoding"); }
        }

        public static List<VCardContact> Read(Stream stream, string encoding) =>
            Read(VCardLineReader.Open(stream, encoding), 0, "");

        internal static List<VCardContact> ReadText(string text, int depth, string where) =>
            Read(VCardLineReader.OfText(text), depth, where);

        private static List<VCardContact> Read(VCardLineReader reader, int depth, string where)
        {
            if (depth > MaxDepth) throw new FormatException("agent cards nest deeper than " + MaxDepth);
            var result = new List<VCardContact>();
            var open = new Stack<(VCardContact Card, string Version)>();
            string property = null;
            try
            {
                while (true)
                {
                    property = null;
                    if (!reader.Next()) break;
                    VCardLine line = reader.Line();
                    if (line is null) continue;
                    property = line.Name;
                    if (line.Name == "BEGIN" && line.Value.Trim().Equals("VCARD", StringComparison.OrdinalIgnoreCase))
                    {
                        if (open.Count > MaxDepth) throw new FormatException("agent cards nest deeper than " + MaxDepth);
                        open.Push((new VCardContact(), "3.0"));
                        continue;
                    }
                    if (open.Count == 0) continue;
                    if (line.Name == "END" && line.Value.Trim().Equals("VCARD", StringComparison.OrdinalIgnoreCase))
                    {
                        var done = open.Pop().Card;
                        if (open.Count == 0) result.Add(done);
                        else
                        {
                            // A 2.1 agent: the card follows its AGENT line.
                            var parent = open.Peek().Card;
                            parent.Organization ??= new VCardOrganization();
                            parent.Organization.Agent ??= new VCardAgent();
                            parent.Organization.Agent.AgentCard = done;
                            parent.Organization.Agent.ValueLocation = VCardValueLocation.Inline;
                        }
                        continue;
                    }
                    var (card, version) = open.Pop();
                    if (line.Name == "VERSION") version = line.Value.Trim();
                    open.Push((card, version));
                    Apply(card, line, version, depth, where + "card " + (result.Count + 1));
                }
            }
            catch (FormatException e) when (open.Count > 0 && !e.Data.Contains(Placed))
            {
                // Which card and which property: the reader's own words say what is wrong.
                var placed = new FormatException(e.Message + " (" + where + "card " + (result.Count + 1)
                    + (NameOf(open) is string n ? " '" + n + "'" : "") + (property != null ? ", property " + property : "") + ")", e);
                placed.Data[Placed] = true;
                throw placed;
            }
            if (open.Count > 0) throw new FormatException("a vCard is not closed: END:VCARD is missing");
            return result;
        }

        private const string Placed = "vcard-placed";

        private static string NameOf(Stack<(VCardContact Card, string Version)> open)
        {
            var id = open.Last().Card.IdentificationInfo;
            if (!string.IsNullOrEmpty(id?.DisplayName)) return id.DisplayName;
            var n = id?.FullName;
            string s = string.Join(" ", new[] { n?.GivenName, n?.FamilyName }.Where(x => !string.IsNullOrEmpty(x)));
            return s.Length > 0 ? s : null;
        }

        private static readonly HashSet<string> BareEncodings =
            new HashSet<string>(StringComparer.OrdinalIgnoreCase) { "QUOTED-PRINTABLE", "BASE64", "B", "8BIT", "7BIT" };
        private static readonly HashSet<string> BareValues =
            new HashSet<string>(StringComparer.OrdinalIgnoreCase) { "URL", "URI", "CID", "CONTENT-ID", "INLINE" };

        // The name and parameters of a line (the text before its colon).
        internal static VCardLine Parse(string header)
        {
            var line = new VCardLine();
            List<string> pieces = SplitOutsideQuotes(header, ';');
            string name = pieces[0].Trim();
            int dot = name.LastIndexOf('.');
            line.Name = (dot >= 0 ? name.Substring(dot + 1) : name).ToUpperInvariant();
            foreach (string piece in pieces.Skip(1))
            {
                int eq = piece.IndexOf('=');
                string key = eq < 0 ? null : piece.Substring(0, eq).Trim().ToUpperInvariant();
                string values = eq < 0 ? piece : piece.Substring(eq + 1);
                foreach (string raw in SplitOutsideQuotes(values, ','))
                {
                    string v = raw.Trim();
                    if (v.Length >= 2 && v[0] == '"' && v[^1] == '"') v = v[1..^1];
                    string k = key ?? (BareEncodings.Contains(v) ? "ENCODING" : BareValues.Contains(v) ? "VALUE" : "TYPE");
                    line.Params.Add(new KeyValuePair<string, string>(k, v));
                }
            }
            return line;
        }

        private static List<string> SplitOutsideQuotes(string s, char separator)
        {
            var parts = new List<string>();
            var current = new StringBuilder();
            bool quoted = false;
            foreach (char c in s)
            {
                if (c == '"') quoted = !quoted;
                if (c == separator && !quoted) { parts.Add(current.ToString()); current.Clear(); }
                else current.Append(c);
            }
            parts.Add(current.ToString());
            return parts;
        }

        // ---- values -------------------------------------------------------------------------------

        // The value as text: quoted-printable decoded in its charset, escapes left for the caller.
        private static string RawText(VCardLine line) => line.Value;

        // Splits a structured value at its unescaped semicolons and unescapes each component.
        internal static string[] Components(string raw, string version)
        {
            if (version == "2.1") return Components21(raw, true).ToArray();
            var parts = new List<string>();
            var current = new StringBuilder();
            for (int i = 0; i < raw.Length; i++)
            {
                if (raw[i] == '\\' && i + 1 < raw.Length) { current.Append(raw[i]).Append(raw[++i]); continue; }
                if (raw[i] == ';') { parts.Add(Unescape(current.ToString(), version)); current.Clear(); continue; }
                current.Append(raw[i]);
            }
            parts.Add(Unescape(current.ToString(), version));
            return parts.ToArray();
        }

        // 2.1 escapes only the semicolon. Backslashes right before a semicolon come doubled, so that
        // a text ending in one stays apart from the separator: an odd run ends in an escaped
        // semicolon, an even one before a separator. Other backslashes are the text's own.
        private static List<string> Components21(string raw, bool split)
        {
            var parts = new List<string>();
            var current = new StringBuilder();
            for (int i = 0; i < raw.Length; i++)
            {
                if (raw[i] == '\\')
                {
                    int k = 0;
                    while (i + k < raw.Length && raw[i + k] == '\\') k++;
                    if (i + k < raw.Length && raw[i + k] == ';')
                    {
                        current.Append('\\', k / 2);
                        i += k;
                        if (k % 2 == 1 || !split) { current.Append(';'); continue; }
                        parts.Add(current.ToString());
                        current.Clear();
                        continue;
                    }
                    current.Append('\\', k);
                    i += k - 1;
                    continue;
                }
                if (raw[i] == ';' && split) { parts.Add(current.ToString()); current.Clear(); continue; }
                current.Append(raw[i]);
            }
            parts.Add(current.ToString());
            return parts;
        }

        internal static string Unescape(string s, string version)
        {
            if (s.IndexOf('\\') < 0) return s;
            if (version == "2.1") return Components21(s, false)[0];
            var sb = new StringBuilder(s.Length);
            for (int i = 0; i < s.Length; i++)
            {
                char c = s[i];
                if (c != '\\' || i + 1 >= s.Length) { sb.Append(c); continue; }
                char n = s[i + 1];
                i++;
                switch (n)
                {
                    case 'n': case 'N': sb.Append('\n'); break;
                    case ',': case ';': case '\\': case ':': sb.Append(n); break;
                    default: sb.Append('\\').Append(n); break;
                }
            }
            return sb.ToString();
        }

        private static string Text(VCardLine line, string version) => Unescape(RawText(line), version);

        // ---- dates --------------------------------------------------------------------------------

        // A date without a year is held in this one: the first leap year (so that 29 February has
        // a place) that a MAPI date can hold. The writer writes a date of this year without one.
        internal const int NoYear = 1604;

        // The reduced forms of a date (a year, a year and month, a month and day without a year,
        // a month or a day), with a time or without, in the basic or the extended format.
        private static readonly Regex Reduced = new Regex(
            @"^(?:(?<y>\d{4})(?:-?(?<m>\d{2})(?:-?(?<d>\d{2}))?)?|--(?<m>\d{2})(?:-?(?<d>\d{2}))?|---(?<d>\d{2})|(?=T))" +
            @"(?:T(?<H>\d{2})(?::?(?<M>\d{2})(?::?(?<S>\d{2}))?)?(?<z>Z|[+-]\d{2}(?::?\d{2})?)?)?$",
            RegexOptions.IgnoreCase | RegexOptions.CultureInvariant);

        private static DateTime ParseDate(string value, out bool reduced) =>
            TryDate(value, out DateTime d, out reduced) ? d : throw new FormatException("a vCard date '" + value + "' is not understood");

        private static bool TryDate(string value, out DateTime d, out bool reduced)
        {
            reduced = false;
            string v = value.Trim();
            d = DateTime.MinValue;
            if (v.Length == 0) return true;
            bool utc = v.EndsWith("Z", StringComparison.OrdinalIgnoreCase);
            string s = v.Replace("-", "").Replace(":", "").TrimEnd('Z', 'z');
            string[] formats = { "yyyyMMdd", "yyyyMMdd'T'HHmmss", "yyyyMMdd'T'HHmm", "yyyyMMdd'T'HH", "yyyyMMdd'T'HHmmss.fff" };
            if (!v.StartsWith("--") && DateTime.TryParseExact(s, formats, CultureInfo.InvariantCulture, DateTimeStyles.None, out d))
            {
                if (utc) d = DateTime.SpecifyKind(d, DateTimeKind.Utc);
                return true;
            }
            Match m = Reduced.Match(v);
            if (m.Success)
            {
                int Part(string g, int none) => m.Groups[g].Success ? int.Parse(m.Groups[g].Value, CultureInfo.InvariantCulture) : none;
                try
                {
                    d = new DateTime(Part("y", NoYear), Part("m", 1), Part("d", 1), Part("H", 0), Part("M", 0), Part("S", 0));
                }
                catch (ArgumentOutOfRangeException) { d = DateTime.MinValue; return false; }
                string z = m.Groups["z"].Value;
                if (z.Length > 1)
                {
                    string digits = z.Substring(1).Replace(":", "");
                    var offset = new TimeSpan(int.Parse(digits.Substring(0, 2), CultureInfo.InvariantCulture),
                                              digits.Length >= 4 ? int.Parse(digits.Substring(2, 2), CultureInfo.InvariantCulture) : 0, 0);
                    d = DateTime.SpecifyKind(z[0] == '-' ? d + offset : d - offset, DateTimeKind.Utc);
                }
                else if (z.Length == 1) d = DateTime.SpecifyKind(d, DateTimeKind.Utc);
                reduced = !m.Groups["y"].Success || !m.Groups["m"].Success || !m.Groups["d"].Success;
                return true;
            }
            if (DateTimeOffset.TryParse(v, CultureInfo.InvariantCulture, DateTimeStyles.None, out DateTimeOffset o))
            {
                d = o.UtcDateTime;
                return true;
            }
            d = DateTime.MinValue;
            return false;
        }

        private static TEnum Flags<TEnum>(VCardLine line) where TEnum : struct, Enum
        {
            long bits = 0;
            foreach (string t in line.Param("TYPE"))
                if (t.Length > 0 && char.IsLetter(t[0]) && Enum.TryParse(t.Replace("-", ""), true, out TEnum f))
                    bits |= Convert.ToInt64(f);
            if (line.Params.Any(p => p.Key == "PREF") && Enum.TryParse("Pref", true, out TEnum pref))
                bits |= Convert.ToInt64(pref);
            return (TEnum)Enum.ToObject(typeof(TEnum), bits);
        }

        private static VCardValueLocation LocationOf(VCardLine line, string version)
        {
            string v = line.First("VALUE");
            if (v is null) return VCardValueLocation.Inline;
            return v.ToUpperInvariant() switch
            {
                "URL" => VCardValueLocation.Url,
                "URI" => VCardValueLocation.Uri,
                "CID" or "CONTENT-ID" => VCardValueLocation.Cid,
                _ => VCardValueLocation.Inline,
            };
        }

        private static byte[] Base64(Span<byte> v) => VCardLineReader.Base64Of(v);

        // A photo, logo or sound: inline bytes (base64 or a data URI) or a reference.
        private static (int Type, byte[] Data, string Uri, VCardValueLocation Where) Media<TEnum>(VCardLine line, string version)
            where TEnum : struct, Enum
        {
            string media = line.First("TYPE") ?? line.First("MEDIATYPE");
            VCardValueLocation where = LocationOf(line, version);
            byte[] data = null;
            string uri = null;
            // The value is looked at as bytes: an inline photo may be large, and its text is not needed.
            Span<byte> raw = line.Bytes;
            int lead = 0;
            while (lead < raw.Length && (raw[lead] == ' ' || raw[lead] == '\t')) lead++;
            raw = raw.Slice(lead);
            if (raw.Length >= 5 && Encoding.ASCII.GetString(raw.Slice(0, 5)).Equals("data:", StringComparison.OrdinalIgnoreCase))
            {
                int comma = raw.IndexOf((byte)',');
                if (comma < 0) throw new FormatException("a vCard data URI has no ','");
                string head = Encoding.ASCII.GetString(raw.Slice(5, comma - 5));
                string[] hp = head.Split(';');
                if (hp[0].Length > 0) media = hp[0];
                data = hp.Contains("base64", StringComparer.OrdinalIgnoreCase) ? Base64(raw.Slice(comma + 1))
                    : Encoding.UTF8.GetBytes(Uri.UnescapeDataString(line.Value.Trim().Substring(line.Value.Trim().IndexOf(',') + 1)));
                where = VCardValueLocation.Inline;
            }
            else if (line.Has("ENCODING", "b") || line.Has("ENCODING", "BASE64"))
                data = Base64(raw);
            else
            {
                // Not inline: the value names where the media is.
                uri = line.Value.Trim();
                if (where == VCardValueLocation.Inline) where = VCardValueLocation.Uri;
            }
            int type = 0;
            if (media != null)
            {
                string name = media.Contains('/') ? media.Substring(media.IndexOf('/') + 1) : media;
                if (name.Equals("quicktime", StringComparison.OrdinalIgnoreCase)) name = "QTIME";
                if (name.Equals("wav", StringComparison.OrdinalIgnoreCase)) name = "WAVE";
                if (name.Length > 0 && char.IsLetter(name[0]) && Enum.TryParse(name.Replace("-", ""), true, out TEnum t))
                    type = Convert.ToInt32(t);
            }
            return (type, data, uri, where);
        }

        // ---- the contact's properties -------------------------------------------------------------

        private static void Apply(VCardContact card, VCardLine line, string version, int depth, string place)
        {
            var id = card.IdentificationInfo ??= new VCardIdentificationInfo();
            var org = card.Organization ??= new VCardOrganization();
            var info = card.ExplanatoryInfo ??= new VCardExplanatoryInfo();
            switch (line.Name)
            {
                case "VERSION":
                    info.Version = line.Value.Trim();
                    break;
                case "N":
                {
                    string[] n = Components(RawText(line), version);
                    var full = id.FullName ??= new VCardFullName();
                    full.FamilyName = At(n, 0);
                    full.GivenName = At(n, 1);
                    full.MiddleName = At(n, 2);
                    full.HonorificPrefixes = At(n, 3);
                    full.HonorificPostfixes = At(n, 4);
                    break;
                }
                case "FN": id.DisplayName = Text(line, version); break;
                case "NICKNAME": case "X-NICKNAME": id.Nickname = Text(line, version); break;
                case "BDAY":
                    if (line.Has("VALUE", "text"))
                    {
                        // A birthday told in words has no date to hold; it is kept to be written back.
                        id.Birthday = DateTime.MinValue;
                        id.Kept = new VCardIdentificationInfo.KeptBirthday(Text(line, version), DateTime.MinValue, true);
                        break;
                    }
                    id.Birthday = ParseDate(line.Value, out bool reduced);
                    id.Kept = reduced ? new VCardIdentificationInfo.KeptBirthday(line.Value.Trim(), id.Birthday, false) : null;
                    break;
                case "PHOTO":
                {
                    var m = Media<VCardPhotoType>(line, version);
                    id.Photo = new VCardPhoto { PhotoType = (VCardPhotoType)m.Type, Data = m.Data, Uri = m.Uri, ValueLocation = m.Where };
                    break;
                }
                case "LOGO":
                {
                    var m = Media<VCardPhotoType>(line, version);
                    org.Logo = new VCardPhoto { PhotoType = (VCardPhotoType)m.Type, Data = m.Data, Uri = m.Uri, ValueLocation = m.Where };
                    break;
                }
                case "SOUND":
                {
                    var m = Media<VCardSoundType>(line, version);
                    info.Sound = new VCardSound { SoundType = (VCardSoundType)m.Type, Data = m.Data, Uri = m.Uri, ValueLocation = m.Where };
                    break;
                }
                case "ADR":
                {
                    string[] a = Components(RawText(line), version);
                    var type = Flags<VCardDeliveryAddressType>(line);
                    if (line.First("LABEL") is string label)
                        (card.Labels ??= new VCardLabelCollection()).Add(new VCardLabel(Unescape(label, version), type));
                    if (a.All(string.IsNullOrEmpty) && line.First("LABEL") != null) break;
                    (card.DeliveryAddresses ??= new VCardDeliveryAddressCollection()).Add(new VCardDeliveryAddress
                    {
                        PoBox = At(a, 0), ExtendedAddress = At(a, 1), Street = At(a, 2), Locality = At(a, 3),
                        Region = At(a, 4), PostalCode = At(a, 5), CountryName = At(a, 6), AddressType = type,
                    });
                    break;
                }
                case "LABEL":
                    (card.Labels ??= new VCardLabelCollection()).Add(new VCardLabel(Text(line, version), Flags<VCardDeliveryAddressType>(line)));
                    break;
                case "TEL":
                {
                    string number = Text(line, version).Trim();
                    if (number.StartsWith("tel:", StringComparison.OrdinalIgnoreCase)) number = number.Substring(4);
                    (card.TelephoneNumbers ??= new VCardTelephoneNumberCollection()).Add(
                        new VCardTelephoneNumber { TelephoneNumber = number, TelephoneType = Flags<VCardTelephoneType>(line) });
                    break;
                }
                case "EMAIL":
                    (card.Emails ??= new VCardEmailCollection()).Add(
                        new VCardEmail { EmailAddress = Text(line, version).Trim(), EmailType = Flags<VCardEmailType>(line) });
                    break;
                case "MAILER": case "X-MAILER": card.Mailer = Text(line, version); break;
                case "TZ": card.TimeZone = Text(line, version); break;
                case "GEO":
                {
                    string g = line.Value.Trim();
                    string[] ll = g.StartsWith("geo:", StringComparison.OrdinalIgnoreCase)
                        ? g.Substring(4).Split(';')[0].Split(',') : g.Split(';', ',');
                    if (ll.Length < 2) throw new FormatException("a vCard GEO value needs a latitude and a longitude");
                    if (!float.TryParse(ll[0].Trim(), NumberStyles.Float, CultureInfo.InvariantCulture, out float lat)
                        || !float.TryParse(ll[1].Trim(), NumberStyles.Float, CultureInfo.InvariantCulture, out float lon))
                        throw new FormatException("a vCard GEO value needs a latitude and a longitude as numbers, not '" + g + "'");
                    card.Geo = new VCardGeo { Latitude = lat, Longitude = lon };
                    break;
                }
                case "TITLE": org.Title = Text(line, version); break;
                case "ROLE": org.Role = Text(line, version); break;
                case "ORG":
                {
                    // The units are one text split at ";"; the parts as read keep a ";" within one.
                    string[] parts = Components(RawText(line), version);
                    org.Organization = string.Join(";", parts);
                    org.Parts = parts;
                    break;
                }
                case "AGENT": case "X-AGENT":
                {
                    var agent = org.Agent = new VCardAgent();
                    VCardValueLocation where = LocationOf(line, version);
                    if (where != VCardValueLocation.Inline) { agent.ValueLocation = where; agent.Uri = line.Value.Trim(); break; }
                    string nested = Text(line, version);
                    // 2.1 gives the agent's card on the lines after an empty AGENT value.
                    if (nested.Trim().Length == 0) break;
                    var cards = ReadText(nested, depth + 1, place + "'s agent, ");
                    agent.AgentCard = cards.Count > 0 ? cards[0] : null;
                    if (cards.Count == 0) { agent.Uri = nested.Trim(); agent.ValueLocation = VCardValueLocation.Uri; }
                    break;
                }
                case "RELATED":
                    if (line.Has("TYPE", "agent"))
                        org.Agent = new VCardAgent { ValueLocation = VCardValueLocation.Uri, Uri = line.Value.Trim() };
                    break;
                case "NOTE": info.Note = Text(line, version); break;
                case "PRODID": info.ProdId = Text(line, version); break;
                // The revision only informs: one that is no date is dropped, not the card.
                case "REV": info.Revision = TryDate(line.Value, out DateTime rev, out _) ? rev : DateTime.MinValue; break;
                case "SORT-STRING": case "X-SORT-STRING": info.SortString = Text(line, version); break;
                case "UID": info.Uid = Text(line, version); break;
                case "FBURL": case "X-FBURL": info.FbUrl = Text(line, version); break;
                case "URL":
                    (info.Urls ??= new VCardUrlCollection()).Add(new VCardUrl { Url = Text(line, version).Trim(), UrlType = Flags<VCardUrlType>(line) });
                    break;
                case "CLASS": case "X-CLASS":
                    (card.Security ??= new VCardSecurity()).AccessClass = Text(line, version);
                    break;
                case "KEY":
                {
                    var sec = card.Security ??= new VCardSecurity();
                    string v = line.Value.Trim();
                    sec.Type = line.Param("TYPE").FirstOrDefault(t => !t.Contains('/')) ?? line.First("MEDIATYPE");
                    if (v.StartsWith("data:", StringComparison.OrdinalIgnoreCase) && v.Contains(";base64,"))
                    {
                        sec.Key = v.Substring(v.IndexOf(',') + 1);
                        sec.Encoding = TransferEncoding.Base64;
                        string media = v.Substring(5, v.IndexOf(';') - 5);
                        if (media.Contains('/')) sec.Type = media.Substring(media.IndexOf('/') + 1);
                    }
                    else if (line.Has("ENCODING", "b") || line.Has("ENCODING", "BASE64"))
                    {
                        sec.Key = new string(v.Where(c => !char.IsWhiteSpace(c)).ToArray());
                        sec.Encoding = TransferEncoding.Base64;
                    }
                    else { sec.Key = Text(line, version); sec.Encoding = TransferEncoding.SevenBit; }
                    break;
                }
            }
        }

        private static string At(string[] parts, int i) => i < parts.Length && parts[i].Length > 0 ? parts[i] : null;
    }

    internal static class VCardWriter
    {
        private const int Octets = 75;

        public static string Write(VCardContact c, string version, bool extensions) =>
            string.Join("\r\n", Lines(c, version, extensions, 0)) + "\r\n";

        private static List<string> Lines(VCardContact c, string version, bool ext, int depth)
        {
            if (depth > VCardReader.MaxDepth) throw new InvalidOperationException("agent cards nest deeper than " + VCardReader.MaxDepth);
            bool v21 = version == "2.1", v40 = version == "4.0";
            var w = new Emitter(version);
            w.Raw("BEGIN:VCARD");
            w.Raw("VERSION:" + version);
            var id = c.IdentificationInfo;
            var full = id?.FullName;
            if (!v40 || (full != null && !full.IsEmpty))
                w.Structured("N", null, full?.FamilyName, full?.GivenName, full?.MiddleName, full?.HonorificPrefixes, full?.HonorificPostfixes);
            if (!v21 || id?.DisplayName != null) w.Text("FN", null, id?.DisplayName ?? "");
            if (id?.Nickname != null)
            {
                if (!v21) w.Text("NICKNAME", null, id.Nickname);
                else if (ext) w.Text("X-NICKNAME", null, id.Nickname);
            }
            if (id?.Photo != null) w.Media("PHOTO", id.Photo.Data, id.Photo.Uri, id.Photo.ValueLocation, "image", id.Photo.PhotoType.ToString());
            if (id?.Kept is { } kept && id.Birthday == kept.Date)
            {
                if (kept.Words) w.Text("BDAY", new List<string> { "VALUE=text" }, kept.Text);
                else w.Raw("BDAY:" + ReducedIn(kept.Text, version));
            }
            else if (id != null && id.Birthday != DateTime.MinValue) w.Raw("BDAY:" + Date(id.Birthday, version));

            // A null entry in a list holds nothing to write.
            var labels = (c.Labels ?? new VCardLabelCollection()).Where(l => l != null).ToList();
            foreach (var a in (c.DeliveryAddresses ?? new VCardDeliveryAddressCollection()).Where(a => a != null))
            {
                var p = w.Types(a.AddressType);
                if (v40)
                {
                    // 4.0 has no LABEL property: a label rides on an address of its type.
                    int i = labels.FindIndex(l => l.AddressType == a.AddressType);
                    if (i >= 0) { p.Insert(0, "LABEL=\"" + Emitter.Escape(labels[i].Address, version, false).Replace("\"", "'") + "\""); labels.RemoveAt(i); }
                }
                w.Structured("ADR", p, a.PoBox, a.ExtendedAddress, a.Street, a.Locality, a.Region, a.PostalCode, a.CountryName);
            }
            foreach (var l in labels)
            {
                if (v40)
                {
                    var p = w.Types(l.AddressType);
                    p.Insert(0, "LABEL=\"" + Emitter.Escape(l.Address, version, false).Replace("\"", "'") + "\"");
                    w.Structured("ADR", p, null, null, null, null, null, null, null);
                }
                else w.Text("LABEL", w.Types(l.AddressType), l.Address ?? "");
            }
            foreach (var t in (c.TelephoneNumbers ?? new VCardTelephoneNumberCollection()).Where(t => t != null))
                w.Text("TEL", w.Types(t.TelephoneType), t.TelephoneNumber ?? "");
            foreach (var e in (c.Emails ?? new VCardEmailCollection()).Where(e => e != null))
                w.Text("EMAIL", w.Types(e.EmailType), e.EmailAddress ?? "");
            if (c.Mailer != null) w.Text(v40 ? "X-MAILER" : "MAILER", null, c.Mailer);
            if (c.TimeZone != null) w.Text("TZ", null, c.TimeZone);
            if (c.Geo != null)
            {
                string lat = c.Geo.Latitude.ToString("R", CultureInfo.InvariantCulture);
                string lon = c.Geo.Longitude.ToString("R", CultureInfo.InvariantCulture);
                w.Raw(v40 ? "GEO:geo:" + lat + "," + lon : "GEO:" + lat + ";" + lon);
            }
            var org = c.Organization;
            if (org?.Title != null) w.Text("TITLE", null, org.Title);
            if (org?.Role != null) w.Text("ROLE", null, org.Role);
            if (org?.Logo != null) w.Media("LOGO", org.Logo.Data, org.Logo.Uri, org.Logo.ValueLocation, "image", org.Logo.PhotoType.ToString());
            if (org?.Agent is VCardAgent agent)
            {
                if (agent.AgentCard != null && agent.ValueLocation == VCardValueLocation.Inline)
                {
                    List<string> nested = Lines(agent.AgentCard, version, ext, depth + 1);
                    if (v21)
                    {
                        w.Raw("AGENT:");
                        w.AddAll(nested);
                    }
                    else w.Text(v40 ? "X-AGENT" : "AGENT", null, string.Join("\n", nested.Select(Unfold)) + "\n");
                }
                else if (agent.Uri != null)
                    w.Raw(v40 ? "RELATED;TYPE=agent:" + agent.Uri
                          : "AGENT;VALUE=" + (v21 ? (agent.ValueLocation == VCardValueLocation.Cid ? "CID" : "URL") : "uri") + ":" + agent.Uri);
            }
            if (org?.Organization != null) w.Structured("ORG", null, org.PartsOrSplit());
            var info = c.ExplanatoryInfo;
            if (info?.Note != null) w.Text("NOTE", null, info.Note);
            if (info?.ProdId != null) w.Text("PRODID", null, info.ProdId);
            if (info != null && info.Revision != DateTime.MinValue) w.Raw("REV:" + Stamp(info.Revision, version));
            if (info?.SortString != null)
            {
                if (v21 ? ext : true) w.Text(v21 || v40 ? "X-SORT-STRING" : "SORT-STRING", null, info.SortString);
            }
            if (info?.Sound != null) w.Media("SOUND", info.Sound.Data, info.Sound.Uri, info.Sound.ValueLocation, "audio", info.Sound.SoundType.ToString());
            if (info?.Uid != null) w.Text("UID", null, info.Uid);
            foreach (var u in (info?.Urls ?? new VCardUrlCollection()).Where(u => u != null))
                w.Text("URL", w.Types(u.UrlType), u.Url ?? "");
            if (info?.FbUrl != null && (ext || v40)) w.Text("FBURL", null, info.FbUrl);
            var sec = c.Security;
            if (sec?.AccessClass != null) w.Text(v40 ? "X-CLASS" : "CLASS", null, sec.AccessClass);
            if (sec?.Key != null)
            {
                bool b64 = sec.Encoding == TransferEncoding.Base64;
                var p = new List<string>();
                if (v40 && b64)
                    w.Raw("KEY:data:application/" + (sec.Type ?? "octet-stream") + ";base64," + sec.Key);
                else
                {
                    if (sec.Type != null) p.Add(v21 ? sec.Type : "TYPE=" + sec.Type);
                    if (b64) { p.Add(v21 ? "ENCODING=BASE64" : "ENCODING=b"); w.Raw(Emitter.Header("KEY", p) + ":" + sec.Key); }
                    else w.Text("KEY", p, sec.Key);
                }
            }
            w.Raw("END:VCARD");
            return w.Output;
        }

        private static string Unfold(string folded) => folded.Replace("\r\n ", "");

        private static string Date(DateTime d, string version) =>
            d.TimeOfDay != TimeSpan.Zero || d.Kind == DateTimeKind.Utc ? Stamp(d, version)
            : d.Year == VCardReader.NoYear ? d.ToString(version == "3.0" ? "'--'MM-dd" : "'--'MMdd", CultureInfo.InvariantCulture)
            : d.ToString(version == "3.0" ? "yyyy-MM-dd" : "yyyyMMdd", CultureInfo.InvariantCulture);

        // A reduced date as read, with its month and day in the written version's form.
        private static string ReducedIn(string text, string version) => version == "3.0"
            ? Regex.Replace(text, @"^--(\d\d)(\d\d)", "--$1-$2")
            : Regex.Replace(text, @"^--(\d\d)-(\d\d)", "--$1$2");

        private static string Stamp(DateTime d, string version) =>
            d.ToString(version == "3.0" ? "yyyy-MM-dd'T'HH:mm:ss" : "yyyyMMdd'T'HHmmss", CultureInfo.InvariantCulture)
            + (d.Kind == DateTimeKind.Utc ? "Z" : "");

        // Builds the content lines of one card in one version.
        private sealed class Emitter
        {
            private readonly string version;
            private readonly bool v21, v40;
            public readonly List<string> Output = new List<string>();

            public Emitter(string version)
            {
                this.version = version;
                v21 = version == "2.1";
                v40 = version == "4.0";
            }

            public void AddAll(IEnumerable<string> lines) => Output.AddRange(lines);

            public void Raw(string line) => Output.Add(Fold(line));

            public static string Header(string name, List<string> p) =>
                p == null || p.Count == 0 ? name : name + ";" + string.Join(";", p);

            // The flags of an entry's type as TYPE parameters (2.1: bare names).
            public List<string> Types<TEnum>(TEnum value) where TEnum : struct, Enum
            {
                long bits = Convert.ToInt64(value);
                var names = new List<string>();
                foreach (TEnum f in Enum.GetValues<TEnum>())
                {
                    long b = Convert.ToInt64(f);
                    if (b != 0 && (b & (b - 1)) == 0 && (bits & b) == b)
                        names.Add(v40 ? f.ToString().ToLowerInvariant() : f.ToString().ToUpperInvariant());
                }
                if (names.Count == 0) return new List<string>();
                return v21 ? names : new List<string> { "TYPE=" + string.Join(",", names) };
            }

            public static string Escape(string s, string version, bool component, bool separated = false)
            {
                s = (s ?? "").Replace("\r\n", "\n").Replace('\r', '\n');
                if (version == "2.1") return Escape21(s, component, separated);
                var sb = new StringBuilder(s.Length);
                foreach (char ch in s)
                {
                    switch (ch)
                    {
                        case '\\': sb.Append("\\\\"); break;
                        case '\n': sb.Append("\\n"); break;
                        case ',': sb.Append("\\,"); break;
                        case ';': sb.Append("\\;"); break;
                        default: sb.Append(ch); break;
                    }
                }
                return sb.ToString();
            }

            // 2.1: a semicolon of a component is escaped; backslashes right before a semicolon, or
            // before the separator after a component, are doubled (the reader halves such runs).
            private static string Escape21(string s, bool component, bool separated)
            {
                if (s.IndexOf(';') < 0 && !(separated && s.EndsWith("\\"))) return s;
                var sb = new StringBuilder(s.Length + 8);
                for (int i = 0; i < s.Length; i++)
                {
                    if (s[i] == '\\')
                    {
                        int k = 0;
                        while (i + k < s.Length && s[i + k] == '\\') k++;
                        bool before = i + k < s.Length ? s[i + k] == ';' : separated;
                        sb.Append('\\', before ? 2 * k : k);
                        i += k - 1;
                        continue;
                    }
                    if (s[i] == ';' && component) sb.Append('\\');
                    sb.Append(s[i]);
                }
                return sb.ToString();
            }

            public void Text(string name, List<string> p, string value) => Value(name, p, Escape(value, version, false), value);

            public void Structured(string name, List<string> p, params string[] parts) =>
                Value(name, p, string.Join(";", parts.Select((x, i) => Escape(x, version, true, i < parts.Length - 1))), string.Concat(parts));

            // 2.1 carries text outside printable ASCII (and line breaks) as quoted-printable UTF-8.
            private void Value(string name, List<string> p, string escaped, string plain)
            {
                p = p == null ? new List<string>() : new List<string>(p);
                if (v21 && plain.Any(ch => ch > 126 || ch < 32))
                {
                    p.Add("CHARSET=UTF-8");
                    p.Add("ENCODING=QUOTED-PRINTABLE");
                    Output.Add(QuotedPrintable(Header(name, p) + ":", escaped));
                    return;
                }
                Raw(Header(name, p) + ":" + escaped);
            }

            public void Media(string name, byte[] data, string uri, VCardValueLocation where, string kind, string type)
            {
                string t = type.ToUpperInvariant();
                string sub = t == "QTIME" ? "quicktime" : t == "WAVE" ? "wav" : t.ToLowerInvariant();
                if (data != null && (where == VCardValueLocation.Inline || uri == null))
                {
                    string b64 = Convert.ToBase64String(data);
                    if (v40)
                        Raw(name + ":data:" + kind + "/" + sub + ";base64," + b64);
                    else if (v21)
                    {
                        Raw(name + ";ENCODING=BASE64;TYPE=" + t + ":" + b64);
                        // 2.1 ends a base64 value with an empty line.
                        Output.Add("");
                    }
                    else Raw(name + ";ENCODING=b;TYPE=" + t + ":" + b64);
                    return;
                }
                if (uri == null) return;
                string value = v21 ? (where == VCardValueLocation.Cid ? "CID" : "URL") : "uri";
                // A reference keeps its media type as well.
                Raw(v40 ? name + ";MEDIATYPE=" + kind + "/" + sub + ":" + uri : name + ";VALUE=" + value + ";TYPE=" + t + ":" + uri);
            }

            // Lines longer than 75 octets go on as lines that begin with a blank; a character's
            // UTF-8 bytes are never split.
            private static string Fold(string line)
            {
                int length = Encoding.UTF8.GetByteCount(line);
                if (length <= Octets) return line;
                Readable(line, length);
                var sb = new StringBuilder();
                int used = 0;
                for (int i = 0; i < line.Length; i++)
                {
                    int n = char.IsHighSurrogate(line[i]) && i + 1 < line.Length ? 2 : 1;
                    int bytes = Encoding.UTF8.GetByteCount(line.AsSpan(i, n));
                    if (used + bytes > Octets)
                    {
                        sb.Append("\r\n ");
                        used = 1;
                    }
                    sb.Append(line, i, n);
                    used += bytes;
                    i += n - 1;
                }
                return sb.ToString();
            }

            // Quoted-printable with soft breaks that keep each line within 76 characters.
            private static string QuotedPrintable(string header, string value)
            {
                var sb = new StringBuilder(header);
                int used = header.Length;
                long logical = header.Length;
                foreach (byte b in Encoding.UTF8.GetBytes(value))
                {
                    // Blanks are encoded too, so that none is lost at a soft break.
                    string piece = b == (byte)'\n' ? "=0D=0A"
                        : b >= 33 && b <= 126 && b != (byte)'=' ? ((char)b).ToString() : "=" + b.ToString("X2");
                    if (used + piece.Length > 74)
                    {
                        sb.Append("=\r\n");
                        used = 0;
                    }
                    sb.Append(piece);
                    used += piece.Length;
                    logical += piece.Length;
                }
                Readable(header, logical);
                return sb.ToString();
            }

            // A card is written only as the reader takes it back: no content line past its limit.
            private static void Readable(string line, long length)
            {
                if (length <= VCardLineReader.MaxLine) return;
                int end = line.IndexOfAny(new[] { ';', ':' });
                string name = end < 0 ? line : line.Substring(0, end);
                throw new InvalidOperationException("a vCard " + name + " line would be longer than the "
                    + (VCardLineReader.MaxLine >> 20) + " MiB a content line may hold: the card is not written");
            }
        }
    }
}
