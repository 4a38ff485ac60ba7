using System;
using System.Collections.Generic;
using System.Globalization;
using System.IO;
using System.Linq;
using System.Text;
using System.Text.RegularExpressions;

namespace Orvane.Email.AntiSpam
{
    /// <summary>
    /// A naive Bayes filter over word counts. Its database is a text file: a head line, the number of
    /// ham and spam messages trained, then one "word TAB ham-count TAB spam-count" line per word.
    /// An analyser made from or loaded from a file keeps that file up to date as it is trained.
    /// </summary>
    public class SpamAnalyzer
    {
        private const string Head = "orvane-spam-database 1";
        private static readonly Regex Word = new(@"[\p{L}\p{N}][\p{L}\p{N}'$-]*", RegexOptions.Compiled);
        private static readonly Regex Tag = new(@"<[^>]*>", RegexOptions.Compiled);

        private readonly Dictionary<string, (long Ham, long Spam)> _words = new(StringComparer.Ordinal);
        private long _hamMessages, _spamMessages;
        private string _file;  // the database file that training updates, when there is one

        public SpamAnalyzer() { }

        public SpamAnalyzer(Stream stream) => LoadDatabase(stream);

        // A file that does not exist yet is a new, empty database there.
        public SpamAnalyzer(string filePath)
        {
            if (filePath == null)
                throw new ArgumentNullException(nameof(filePath));
            if (Directory.Exists(filePath))
                throw Files.IsDirectory(filePath);
            if (File.Exists(filePath))
                LoadDatabase(filePath);
            else
                _file = filePath;
        }

        public void TrainFilter(MailMessage[] ham, MailMessage[] spam)
        {
            foreach (MailMessage m in ham ?? Array.Empty<MailMessage>())
                Train(Tokens(m ?? throw new ArgumentNullException(nameof(ham), "a ham message is null")), false);
            foreach (MailMessage m in spam ?? Array.Empty<MailMessage>())
                Train(Tokens(m ?? throw new ArgumentNullException(nameof(spam), "a spam message is null")), true);
            Store();
        }

        public void TrainFilter(MailMessage message, bool isSpam)
        {
            Train(Tokens(message ?? throw new ArgumentNullException(nameof(message))), isSpam);
            Store();
        }

        public void TrainFilter(string text, bool isSpam)
        {
            Train(Tokens(text ?? throw new ArgumentNullException(nameof(text))), isSpam);
            Store();
        }

        /// <summary>The probability that the message is spam, from 0 to 1; 0.5 when nothing was trained.</summary>
        public double Test(MailMessage message)
        {
            List<string> tokens = Tokens(message ?? throw new ArgumentNullException(nameof(message)));
            if (_hamMessages == 0 || _spamMessages == 0)
                return _spamMessages > 0 ? 1.0 : _hamMessages > 0 ? 0.0 : 0.5;
            long hamWords = _words.Values.Sum(c => c.Ham), spamWords = _words.Values.Sum(c => c.Spam);
            double vocabulary = _words.Count;
            // Log odds of spam: the prior ratio plus each known word's Laplace-smoothed ratio.
            double odds = Math.Log((double)_spamMessages / _hamMessages);
            foreach (string t in tokens)
            {
                if (!_words.TryGetValue(t, out var c))
                    continue;
                odds += Math.Log((c.Spam + 1) / (spamWords + vocabulary)) -
                    Math.Log((c.Ham + 1) / (hamWords + vocabulary));
            }
            return 1.0 / (1.0 + Math.Exp(-odds));
        }

        public void Reset()
        {
            _words.Clear();
            _hamMessages = _spamMessages = 0;
            Store();
        }

        public void LoadDatabase(string filePath)
        {
            if (filePath == null)
                throw new ArgumentNullException(nameof(filePath));
            using (FileStream file = Files.OpenRead(filePath))
                Read(file);
            _file = filePath;
        }

        public void LoadDatabase(Stream stream) => Read(stream ?? throw new ArgumentNullException(nameof(stream)));

        public void SaveDatabase(string filePath)
        {
            if (filePath == null)
                throw new ArgumentNullException(nameof(filePath));
            Write(filePath);
            _file = filePath;
        }

        public void SaveDatabase(Stream stream)
        {
            if (stream == null)
                throw new ArgumentNullException(nameof(stream));
            byte[] data = Encoding.UTF8.GetBytes(Text());
            stream.Write(data, 0, data.Length);
            stream.Flush();
        }

        // ---- counting ----------------------------------------------------------------------------

        private void Train(List<string> tokens, bool isSpam)
        {
            if (isSpam)
                _spamMessages++;
            else
                _hamMessages++;
            foreach (string t in tokens)
            {
                _words.TryGetValue(t, out var c);
                _words[t] = isSpam ? (c.Ham, c.Spam + 1) : (c.Ham + 1, c.Spam);
            }
        }

        // The subject and both bodies; the tags of an HTML body are no words of the message.
        private static List<string> Tokens(MailMessage m) =>
            Tokens(string.Join("\n", m.Subject, m.TextShown, Tag.Replace(m.HtmlShown ?? "", " ")));

        // Words of two letters or more, in lower case; one-letter words say nothing of spam.
        private static List<string> Tokens(string text) =>
            Word.Matches(text).Select(x => x.Value.ToLowerInvariant()).Where(w => w.Length > 1).ToList();

        // ---- the database file -------------------------------------------------------------------

        private void Store()
        {
            if (_file != null)
                Write(_file);
        }

        private void Write(string filePath)
        {
            if (Directory.Exists(filePath))
                throw Files.IsDirectory(filePath);
            string temp = filePath + ".tmp";  // a reader never meets half a database
            File.WriteAllText(temp, Text(), new UTF8Encoding(false));
            File.Move(temp, filePath, true);
        }

        private string Text()
        {
            var s = new StringBuilder(Head).Append('\n');
            s.Append(CultureInfo.InvariantCulture, $"messages\t{_hamMessages}\t{_spamMessages}\n");
            foreach (var (word, c) in _words.OrderBy(x => x.Key, StringComparer.Ordinal))
                s.Append(CultureInfo.InvariantCulture, $"{word}\t{c.Ham}\t{c.Spam}\n");
            return s.ToString();
        }

        private void Read(Stream stream)
        {
            using var reader = new StreamReader(stream, new UTF8Encoding(false, true), false, 4096, true);
            if (reader.ReadLine() != Head)
                throw new InvalidDataException("not a spam database");
            var words = new Dictionary<string, (long, long)>(StringComparer.Ordinal);
            long ham = 0, spam = 0;
            string line;
            for (int n = 2; (line = reader.ReadLine()) != null; n++)
            {
                string[] f = line.Split('\t');
                if (f.Length != 3 ||
                    !long.TryParse(f[1], NumberStyles.None, CultureInfo.InvariantCulture, out long h) ||
                    !long.TryParse(f[2], NumberStyles.None, CultureInfo.InvariantCulture, out long s))
                    throw new InvalidDataException($"spam database line {n} is not 'word TAB ham TAB spam'");
                if (n == 2)
                {
                    if (f[0] != "messages")
                        throw new InvalidDataException("spam database line 2 does not count the messages");
                    (ham, spam) = (h, s);
                }
                else
                    words[f[0]] = (h, s);
            }
            _words.Clear();
            foreach (var (word, c) in words)
                _words[word] = c;
            (_hamMessages, _spamMessages) = (ham, spam);
        }
    }
}
