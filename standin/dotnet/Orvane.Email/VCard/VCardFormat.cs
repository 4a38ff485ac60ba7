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
using Orvane.Email.Mime;

namespace Orvane.Email.PersonalInfo.VCard
{
    // One content line: group.NAME;PARAM=a,b;BARE:value
    internal sealed class VCardLine
    {
        public string Name;
        public readonly List<KeyValuePair<string, string>> Params = new List<KeyValuePair<string, string>>();
        public string Value;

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

        public static List<VCardContact> Read(byte[] bytes, string encoding)
        {
            Encoding enc = EncodingOf(encoding);
            int skip = 0;
            if (encoding is null && bytes.Length >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) skip = 3;
            return ReadText(enc.GetString(bytes, skip, bytes.Length - skip), 0);
        }

        internal static List<VCardContact> ReadText(string text, int depth)
        {
            if (depth > MaxDepth) throw new FormatException("agent cards nest deeper than " + MaxDepth);
            var result = new List<VCardContact>();
            var open = new Stack<(VCardContact Card, string Version)>();
            foreach (VCardLine line in Lines(text))
            {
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
                Apply(card, line, version, depth);
                open.Push((card, version));
            }
            if (open.Count > 0) throw new FormatException("a vCard is not closed: END:VCARD is missing");
            return result;
        }

        // Physical lines joined into logical ones: folding (a line starting with a blank) and the
        // soft breaks of quoted-printable values.
        internal static IEnumerable<VCardLine> Lines(string text)
        {
            string[] physical = text.Replace("\r\n", "\n").Replace('\r', '\n').Split('\n');
            var logical = new List<string>();
            for (int i = 0; i < physical.Length; i++)
            {
                string p = physical[i];
                if (p.Length > 0 && (p[0] == ' ' || p[0] == '\t') && logical.Count > 0)
                {
                    logical[^1] += p.Substring(1);
                    continue;
                }
                if (p.Length == 0) continue;
                logical.Add(p);
                while (logical[^1].EndsWith("=") && IsQuotedPrintable(logical[^1]) && i + 1 < physical.Length)
                    logical[^1] = logical[^1][..^1] + physical[++i].TrimStart(' ', '\t');
            }
            foreach (string l in logical)
            {
                VCardLine parsed = Parse(l);
                if (parsed != null) yield return parsed;
            }
        }

        private static bool IsQuotedPrintable(string line)
        {
            int colon = HeaderEnd(line);
            return colon > 0 && line.Substring(0, colon).IndexOf("QUOTED-PRINTABLE", StringComparison.OrdinalIgnoreCase) >= 0;
        }

        // The position of the colon that ends the name and parameters (colons in quotes do not).
        private static int HeaderEnd(string line)
        {
            bool quoted = false;
            for (int i = 0; i < line.Length; i++)
            {
                if (line[i] == '"') quoted = !quoted;
                else if (line[i] == ':' && !quoted) return i;
            }
            return -1;
        }

        private static readonly HashSet<string> BareEncodings =
            new HashSet<string>(StringComparer.OrdinalIgnoreCase) { "QUOTED-PRINTABLE", "BASE64", "B", "8BIT", "7BIT" };
        private static readonly HashSet<string> BareValues =
            new HashSet<string>(StringComparer.OrdinalIgnoreCase) { "URL", "URI", "CID", "CONTENT-ID", "INLINE" };

        internal static VCardLine Parse(string text)
        {
            int colon = HeaderEnd(text);
            if (colon <= 0) return null;
            var line = new VCardLine { Value = text.Substring(colon + 1) };
            List<string> pieces = SplitOutsideQuotes(text.Substring(0, colon), ';');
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
        private static string RawText(VCardLine line)
        {
            if (!line.Has("ENCODING", "QUOTED-PRINTABLE")) return line.Value;
            Encoding charset = line.First("CHARSET") is string cs ? EncodingOf(cs) : new UTF8Encoding(false);
            var bytes = new List<byte>();
            string v = line.Value;
            for (int i = 0; i < v.Length; i++)
            {
                if (v[i] == '=' && i + 2 < v.Length && IsHex(v[i + 1]) && IsHex(v[i + 2]))
                {
                    bytes.Add(byte.Parse(v.Substring(i + 1, 2), NumberStyles.HexNumber, CultureInfo.InvariantCulture));
                    i += 2;
                }
                else bytes.AddRange(charset.GetBytes(v[i].ToString()));
            }
            return charset.GetString(bytes.ToArray()).Replace("\r\n", "\n");
        }

        private static bool IsHex(char c) => c is >= '0' and <= '9' or >= 'A' and <= 'F' or >= 'a' and <= 'f';

        // Splits a structured value at its unescaped semicolons and unescapes each component.
        internal static string[] Components(string raw, string version)
        {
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

        internal static string Unescape(string s, string version)
        {
            if (s.IndexOf('\\') < 0) return s;
            var sb = new StringBuilder(s.Length);
            for (int i = 0; i < s.Length; i++)
            {
                char c = s[i];
                if (c != '\\' || i + 1 >= s.Length) { sb.Append(c); continue; }
                char n = s[i + 1];
                if (version == "2.1")
                {
                    // 2.1 escapes only the separator of compound values.
                    if (n == ';') { sb.Append(';'); i++; } else sb.Append(c);
                    continue;
                }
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

        private static byte[] Base64(string s)
        {
            string clean = new string(s.Where(c => !char.IsWhiteSpace(c)).ToArray());
            try { return Convert.FromBase64String(clean); }
            catch (FormatException) { throw new FormatException("a vCard binary value is no valid base64"); }
        }

        private static DateTime ParseDate(string value)
        {
            string v = value.Trim();
            if (v.Length == 0) return DateTime.MinValue;
            bool utc = v.EndsWith("Z", StringComparison.OrdinalIgnoreCase);
            string s = v.Replace("-", "").Replace(":", "").TrimEnd('Z', 'z');
            string[] formats = { "yyyyMMdd", "yyyyMMdd'T'HHmmss", "yyyyMMdd'T'HHmm", "yyyyMMdd'T'HH", "yyyyMMdd'T'HHmmss.fff" };
            if (DateTime.TryParseExact(s, formats, CultureInfo.InvariantCulture, DateTimeStyles.None, out DateTime d))
                return utc ? DateTime.SpecifyKind(d, DateTimeKind.Utc) : d;
            if (DateTimeOffset.TryParse(v, CultureInfo.InvariantCulture, DateTimeStyles.None, out DateTimeOffset o))
                return o.UtcDateTime;
            throw new FormatException("a vCard date '" + value + "' is not understood");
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

        // A photo, logo or sound: inline bytes (base64 or a data URI) or a reference.
        private static (int Type, byte[] Data, string Uri, VCardValueLocation Where) Media<TEnum>(VCardLine line, string version)
            where TEnum : struct, Enum
        {
            string media = line.First("TYPE") ?? line.First("MEDIATYPE");
            string value = line.Value.Trim();
            VCardValueLocation where = LocationOf(line, version);
            byte[] data = null;
            string uri = null;
            if (value.StartsWith("data:", StringComparison.OrdinalIgnoreCase))
            {
                int comma = value.IndexOf(',');
                if (comma < 0) throw new FormatException("a vCard data URI has no ','");
                string head = value.Substring(5, comma - 5);
                string[] hp = head.Split(';');
                if (hp[0].Length > 0) media = hp[0];
                string body = value.Substring(comma + 1);
                data = hp.Contains("base64", StringComparer.OrdinalIgnoreCase) ? Base64(body)
                    : Encoding.UTF8.GetBytes(Uri.UnescapeDataString(body));
                where = VCardValueLocation.Inline;
            }
            else if (line.Has("ENCODING", "b") || line.Has("ENCODING", "BASE64"))
                data = Base64(value);
            else
            {
                // Not inline: the value names where the media is.
                uri = value;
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

        private static void Apply(VCardContact card, VCardLine line, string version, int depth)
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
                case "BDAY": id.Birthday = ParseDate(line.Value); break;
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
                    card.Geo = new VCardGeo
                    {
                        Latitude = float.Parse(ll[0], NumberStyles.Float, CultureInfo.InvariantCulture),
                        Longitude = float.Parse(ll[1], NumberStyles.Float, CultureInfo.InvariantCulture),
                    };
                    break;
                }
                case "TITLE": org.Title = Text(line, version); break;
                case "ROLE": org.Role = Text(line, version); break;
                case "ORG": org.Organization = string.Join(";", Components(RawText(line), version)); break;
                case "AGENT": case "X-AGENT":
                {
                    var agent = org.Agent = new VCardAgent();
                    VCardValueLocation where = LocationOf(line, version);
                    if (where != VCardValueLocation.Inline) { agent.ValueLocation = where; agent.Uri = line.Value.Trim(); break; }
                    string nested = Text(line, version);
                    // 2.1 gives the agent's card on the lines after an empty AGENT value.
                    if (nested.Trim().Length == 0) break;
                    var cards = ReadText(nested, depth + 1);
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
                case "REV": info.Revision = ParseDate(line.Value); break;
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
            if (id != null && id.Birthday != DateTime.MinValue) w.Raw("BDAY:" + Date(id.Birthday, version));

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
            if (org?.Organization != null) w.Structured("ORG", null, org.Organization.Split(';'));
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
            d.TimeOfDay == TimeSpan.Zero && d.Kind != DateTimeKind.Utc
                ? d.ToString(version == "3.0" ? "yyyy-MM-dd" : "yyyyMMdd", CultureInfo.InvariantCulture)
                : Stamp(d, version);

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

            public static string Escape(string s, string version, bool component)
            {
                s = (s ?? "").Replace("\r\n", "\n").Replace('\r', '\n');
                if (version == "2.1") return component ? s.Replace(";", "\\;") : s;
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

            public void Text(string name, List<string> p, string value) => Value(name, p, Escape(value, version, false), value);

            public void Structured(string name, List<string> p, params string[] parts) =>
                Value(name, p, string.Join(";", parts.Select(x => Escape(x, version, true))), string.Concat(parts));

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
                if (Encoding.UTF8.GetByteCount(line) <= Octets) return line;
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
                }
                return sb.ToString();
            }
        }
    }
}
