using System;
using System.Collections.Generic;
using System.Text;

namespace Orvane.Email.Messages
{
    /// <summary>
    /// Charset labels as Python's codecs look them up: the label in lower case, each run of other
    /// characters than ASCII letters, digits and '.' as one '_' (none at the ends), then Python's
    /// alias of a codec (encodings.aliases) or the codec's own name. The codecs are those whose text
    /// an encoding here reads as Python reads it, by the name that encoding goes by.
    /// </summary>
    internal static partial class Charsets
    {
        // Python's codecs of text, by module name, that the runtime's encoding of each reads as they do.
        // Python's others are read by tables made from them (CharsetCodecs.cs), which take their labels
        // first.
        private static readonly Dictionary<string, string> PythonCodecs = new(StringComparer.Ordinal)
        {
            ["ascii"] = "us-ascii", ["cp037"] = "IBM037", ["cp1026"] = "IBM1026",
            ["cp1140"] = "IBM01140", ["cp1250"] = "windows-1250", ["cp1251"] = "windows-1251",
            ["cp1252"] = "windows-1252",
            ["cp1253"] = "windows-1253", ["cp1254"] = "windows-1254", ["cp1255"] = "windows-1255",
            ["cp1256"] = "windows-1256",
            ["cp1257"] = "windows-1257", ["cp1258"] = "windows-1258", ["cp437"] = "IBM437",
            ["cp500"] = "IBM500", ["cp720"] = "DOS-720", ["cp737"] = "ibm737", ["cp775"] = "ibm775",
            ["cp850"] = "ibm850", ["cp852"] = "ibm852", ["cp855"] = "IBM855", ["cp857"] = "ibm857",
            ["cp858"] = "IBM00858", ["cp860"] = "IBM860", ["cp861"] = "ibm861", ["cp862"] = "DOS-862",
            ["cp863"] = "IBM863", ["cp865"] = "IBM865", ["cp866"] = "cp866",
            ["cp869"] = "ibm869", ["cp874"] = "windows-874", ["cp875"] = "cp875",
            ["cp949"] = "ks_c_5601-1987",
            ["gb18030"] = "gb18030", ["gbk"] = "gbk",
            ["iso2022_kr"] = "iso-2022-kr", ["iso8859_1"] = "iso-8859-1",
            ["iso8859_11"] = "iso-8859-11", ["iso8859_13"] = "iso-8859-13",
            ["iso8859_15"] = "iso-8859-15",
            ["iso8859_2"] = "iso-8859-2", ["iso8859_3"] = "iso-8859-3",
            ["iso8859_4"] = "iso-8859-4",
            ["iso8859_5"] = "iso-8859-5", ["iso8859_6"] = "iso-8859-6",
            ["iso8859_9"] = "iso-8859-9", ["koi8_r"] = "koi8-r",
            ["latin_1"] = "iso-8859-1",
            ["mac_latin2"] = "x-mac-ce",
            ["tis_620"] = "tis-620",
            ["utf_16"] = "utf-16",
            ["utf_16_be"] = "utf-16BE", ["utf_16_le"] = "utf-16LE", ["utf_32"] = "utf-32", ["utf_32_be"] = "utf-32BE",
            ["utf_32_le"] = "utf-32LE", ["utf_7"] = "utf-7", ["utf_8"] = "utf-8", ["utf_8_sig"] = "utf-8-sig",
        };

        // Python's aliases of those codecs.
        private static readonly Dictionary<string, string> PythonAliases = new(StringComparer.Ordinal)
        {
            ["037"] = "cp037", ["1026"] = "cp1026", ["1140"] = "cp1140", ["1250"] = "cp1250", ["1251"] = "cp1251",
            ["1252"] = "cp1252", ["1253"] = "cp1253", ["1254"] = "cp1254", ["1255"] = "cp1255", ["1256"] = "cp1256",
            ["1257"] = "cp1257", ["1258"] = "cp1258", ["273"] = "cp273", ["437"] = "cp437", ["500"] = "cp500",
            ["646"] = "ascii", ["775"] = "cp775", ["850"] = "cp850", ["852"] = "cp852", ["855"] = "cp855",
            ["857"] = "cp857", ["858"] = "cp858", ["860"] = "cp860", ["861"] = "cp861", ["862"] = "cp862",
            ["863"] = "cp863", ["864"] = "cp864", ["865"] = "cp865", ["866"] = "cp866", ["869"] = "cp869",
            ["8859"] = "latin_1", ["932"] = "cp932", ["936"] = "gbk", ["949"] = "cp949", ["950"] = "cp950",
            ["ansi_x3.4_1968"] = "ascii", ["ansi_x3.4_1986"] = "ascii", ["ansi_x3_4_1968"] = "ascii",
            ["arabic"] = "iso8859_6", ["asmo_708"] = "iso8859_6",
            ["big5_tw"] = "big5", ["chinese"] = "gb2312", ["cp1361"] = "johab", ["cp367"] = "ascii",
            ["cp65001"] = "utf_8",
            ["cp819"] = "latin_1", ["cp936"] = "gbk", ["cp_gr"] = "cp869", ["cp_is"] = "cp861", ["csascii"] = "ascii",
            ["csbig5"] = "big5", ["csibm037"] = "cp037", ["csibm1026"] = "cp1026", ["csibm273"] = "cp273",
            ["csibm500"] = "cp500",
            ["csibm855"] = "cp855", ["csibm857"] = "cp857", ["csibm858"] = "cp858", ["csibm860"] = "cp860",
            ["csibm861"] = "cp861",
            ["csibm863"] = "cp863", ["csibm864"] = "cp864", ["csibm865"] = "cp865", ["csibm866"] = "cp866",
            ["csibm869"] = "cp869",
            ["csiso2022jp"] = "iso2022_jp", ["csiso2022kr"] = "iso2022_kr", ["csiso58gb231280"] = "gb2312",
            ["csisolatin1"] = "latin_1", ["csisolatin2"] = "iso8859_2",
            ["csisolatin3"] = "iso8859_3", ["csisolatin4"] = "iso8859_4", ["csisolatin5"] = "iso8859_9",
            ["csisolatin6"] = "iso8859_10", ["csisolatinarabic"] = "iso8859_6",
            ["csisolatincyrillic"] = "iso8859_5", ["csisolatingreek"] = "iso8859_7", ["csisolatinhebrew"] = "iso8859_8",
            ["cskoi8r"] = "koi8_r", ["cspc775baltic"] = "cp775",
            ["cspc850multilingual"] = "cp850", ["cspc862latinhebrew"] = "cp862", ["cspc8codepage437"] = "cp437",
            ["cspcp852"] = "cp852", ["csshiftjis"] = "shift_jis",
            ["cyrillic"] = "iso8859_5", ["ebcdic_cp_be"] = "cp500", ["ebcdic_cp_ca"] = "cp037",
            ["ebcdic_cp_ch"] = "cp500", ["ebcdic_cp_nl"] = "cp037",
            ["ebcdic_cp_us"] = "cp037", ["ebcdic_cp_wt"] = "cp037", ["ecma_114"] = "iso8859_6",
            ["ecma_118"] = "iso8859_7", ["elot_928"] = "iso8859_7",
            ["euc_cn"] = "gb2312", ["euccn"] = "gb2312", ["eucgb2312_cn"] = "gb2312", ["eucjp"] = "euc_jp",
            ["euckr"] = "euc_kr",
            ["gb18030_2000"] = "gb18030", ["gb2312_1980"] = "gb2312", ["gb2312_80"] = "gb2312", ["greek"] = "iso8859_7",
            ["greek8"] = "iso8859_7",
            ["hebrew"] = "iso8859_8", ["hz_gb"] = "hz", ["hz_gb_2312"] = "hz", ["hzgb"] = "hz", ["ibm037"] = "cp037",
            ["ibm039"] = "cp037", ["ibm1026"] = "cp1026", ["ibm1140"] = "cp1140", ["ibm273"] = "cp273",
            ["ibm367"] = "ascii",
            ["ibm437"] = "cp437", ["ibm500"] = "cp500", ["ibm775"] = "cp775", ["ibm819"] = "latin_1",
            ["ibm850"] = "cp850",
            ["ibm852"] = "cp852", ["ibm855"] = "cp855", ["ibm857"] = "cp857", ["ibm858"] = "cp858",
            ["ibm860"] = "cp860",
            ["ibm861"] = "cp861", ["ibm862"] = "cp862", ["ibm863"] = "cp863", ["ibm864"] = "cp864",
            ["ibm865"] = "cp865",
            ["ibm866"] = "cp866", ["ibm869"] = "cp869", ["iso2022jp"] = "iso2022_jp", ["iso2022kr"] = "iso2022_kr",
            ["iso646_us"] = "ascii",
            ["iso8859"] = "latin_1", ["iso8859_1"] = "latin_1", ["iso_2022_jp"] = "iso2022_jp",
            ["iso_2022_kr"] = "iso2022_kr", ["iso_646.irv_1991"] = "ascii",
            ["iso_8859_1"] = "latin_1", ["iso_8859_10"] = "iso8859_10", ["iso_8859_10_1992"] = "iso8859_10",
            ["iso_8859_11"] = "iso8859_11", ["iso_8859_11_2001"] = "iso8859_11",
            ["iso_8859_13"] = "iso8859_13", ["iso_8859_14"] = "iso8859_14", ["iso_8859_14_1998"] = "iso8859_14",
            ["iso_8859_15"] = "iso8859_15", ["iso_8859_16"] = "iso8859_16",
            ["iso_8859_16_2001"] = "iso8859_16", ["iso_8859_1_1987"] = "latin_1", ["iso_8859_2"] = "iso8859_2",
            ["iso_8859_2_1987"] = "iso8859_2", ["iso_8859_3"] = "iso8859_3",
            ["iso_8859_3_1988"] = "iso8859_3", ["iso_8859_4"] = "iso8859_4", ["iso_8859_4_1988"] = "iso8859_4",
            ["iso_8859_5"] = "iso8859_5", ["iso_8859_5_1988"] = "iso8859_5",
            ["iso_8859_6"] = "iso8859_6", ["iso_8859_6_1987"] = "iso8859_6", ["iso_8859_7"] = "iso8859_7",
            ["iso_8859_7_1987"] = "iso8859_7", ["iso_8859_8"] = "iso8859_8",
            ["iso_8859_8_1988"] = "iso8859_8", ["iso_8859_9"] = "iso8859_9", ["iso_8859_9_1989"] = "iso8859_9",
            ["iso_celtic"] = "iso8859_14", ["iso_ir_100"] = "latin_1",
            ["iso_ir_101"] = "iso8859_2", ["iso_ir_109"] = "iso8859_3", ["iso_ir_110"] = "iso8859_4",
            ["iso_ir_126"] = "iso8859_7", ["iso_ir_127"] = "iso8859_6",
            ["iso_ir_138"] = "iso8859_8", ["iso_ir_144"] = "iso8859_5", ["iso_ir_148"] = "iso8859_9",
            ["iso_ir_157"] = "iso8859_10", ["iso_ir_166"] = "tis_620",
            ["iso_ir_199"] = "iso8859_14", ["iso_ir_226"] = "iso8859_16", ["iso_ir_58"] = "gb2312",
            ["iso_ir_6"] = "ascii", ["korean"] = "euc_kr",
            ["ks_c_5601"] = "euc_kr", ["ks_c_5601_1987"] = "euc_kr", ["ks_x_1001"] = "euc_kr", ["ksc5601"] = "euc_kr",
            ["ksx1001"] = "euc_kr",
            ["l1"] = "latin_1", ["l10"] = "iso8859_16", ["l2"] = "iso8859_2", ["l3"] = "iso8859_3",
            ["l4"] = "iso8859_4",
            ["l5"] = "iso8859_9", ["l6"] = "iso8859_10", ["l7"] = "iso8859_13", ["l8"] = "iso8859_14",
            ["l9"] = "iso8859_15",
            ["latin"] = "latin_1", ["latin1"] = "latin_1", ["latin10"] = "iso8859_16", ["latin2"] = "iso8859_2",
            ["latin3"] = "iso8859_3",
            ["latin4"] = "iso8859_4", ["latin5"] = "iso8859_9", ["latin6"] = "iso8859_10", ["latin7"] = "iso8859_13",
            ["latin8"] = "iso8859_14",
            ["latin9"] = "iso8859_15", ["mac_centeuro"] = "mac_latin2", ["maccentraleurope"] = "mac_latin2",
            ["maccyrillic"] = "mac_cyrillic", ["macgreek"] = "mac_greek",
            ["maciceland"] = "mac_iceland", ["macintosh"] = "mac_roman", ["maclatin2"] = "mac_latin2",
            ["macroman"] = "mac_roman", ["macturkish"] = "mac_turkish",
            ["ms1361"] = "johab", ["ms932"] = "cp932", ["ms936"] = "gbk", ["ms949"] = "cp949", ["ms950"] = "cp950",
            ["ms_kanji"] = "cp932", ["mskanji"] = "cp932", ["s_jis"] = "shift_jis", ["shiftjis"] = "shift_jis",
            ["sjis"] = "shift_jis",
            ["thai"] = "iso8859_11", ["tis620"] = "tis_620", ["tis_620_0"] = "tis_620", ["tis_620_2529_0"] = "tis_620",
            ["tis_620_2529_1"] = "tis_620",
            ["u16"] = "utf_16", ["u32"] = "utf_32", ["u7"] = "utf_7", ["u8"] = "utf_8", ["u_jis"] = "euc_jp",
            ["uhc"] = "cp949", ["ujis"] = "euc_jp", ["unicode_1_1_utf_7"] = "utf_7",
            ["unicodebigunmarked"] = "utf_16_be", ["unicodelittleunmarked"] = "utf_16_le",
            ["us"] = "ascii", ["us_ascii"] = "ascii", ["utf"] = "utf_8", ["utf16"] = "utf_16", ["utf32"] = "utf_32",
            ["utf7"] = "utf_7", ["utf8"] = "utf_8", ["utf8_ucs2"] = "utf_8", ["utf8_ucs4"] = "utf_8",
            ["utf_16be"] = "utf_16_be",
            ["utf_16le"] = "utf_16_le", ["utf_32be"] = "utf_32_be", ["utf_32le"] = "utf_32_le",
            ["windows_1250"] = "cp1250", ["windows_1251"] = "cp1251",
            ["windows_1252"] = "cp1252", ["windows_1253"] = "cp1253", ["windows_1254"] = "cp1254",
            ["windows_1255"] = "cp1255", ["windows_1256"] = "cp1256",
            ["windows_1257"] = "cp1257", ["windows_1258"] = "cp1258", ["x_mac_japanese"] = "shift_jis",
            ["x_mac_korean"] = "euc_kr", ["x_mac_simp_chinese"] = "gb2312",
            ["x_mac_trad_chinese"] = "big5",
        };

        /// <summary>The encoding name of a label as Python's codecs read it; null for a label they do not
        /// read as an encoding here does.</summary>
        private static string PythonName(string label)
        {
            string normal = PythonNormal(label);
            string codec = PythonAliases.TryGetValue(normal, out string aliased) ||
                           PythonAliases.TryGetValue(normal.Replace('.', '_'), out aliased) ? aliased : normal;
            return PythonCodecs.TryGetValue(codec, out string name) ? name : null;
        }

        // Python's normal form of a label (encodings.normalize_encoding over its lower case): a letter
        // or digit of another script is left out.
        internal static string PythonNormal(string label)
        {
            var normal = new StringBuilder(label.Length);
            bool gap = false;
            foreach (char c in label)
            {
                if (char.IsLetterOrDigit(c) || c == '.')
                {
                    if (gap && normal.Length > 0)
                        normal.Append('_');
                    if (char.IsAscii(c))
                        normal.Append(char.ToLowerInvariant(c));
                    gap = false;
                }
                else
                    gap = true;
            }
            return normal.ToString();
        }
    }
}
