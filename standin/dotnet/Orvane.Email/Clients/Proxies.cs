using System;
using System.IO;
using System.Net;
using System.Net.Sockets;
using System.Text;

namespace Orvane.Email.Clients
{
    /// <summary>A proxy between a client and its server: a stream through it is a connection to the proxy
    /// on which the kind's handshake has asked for the destination.</summary>
    public partial class Proxy
    {
        private const int HandshakeTimeout = 30000;

        protected Proxy(string address, int port, string username, string password)
        {
            Address = address;
            Port = port;
            Username = username;
            Password = password;
        }

        /// <summary>A connection to the destination through the proxy.</summary>
        public Stream GetStream(string address, int port)
        {
            if (string.IsNullOrEmpty(Address))
                throw new OrvaneInvalidOperationException("The proxy address is not set");
            var tcp = new TcpClient { ReceiveTimeout = HandshakeTimeout, SendTimeout = HandshakeTimeout };
            try
            {
                tcp.Connect(Address, Port);
                NetworkStream stream = tcp.GetStream();
                SetUpStream(stream, address, port);
                tcp.ReceiveTimeout = tcp.SendTimeout = 0;
                return new NetworkStream(tcp.Client, true);
            }
            catch
            {
                tcp.Dispose();
                throw;
            }
        }

        /// <summary>Asks the proxy, over a stream already connected to it, for the destination.</summary>
        public virtual void SetUpStream(Stream stream, string address, int port) =>
            throw new OrvaneInvalidOperationException("A proxy of no kind cannot set up a stream");

        /// <summary>The same proxy for a protocol session of the wire library.</summary>
        internal virtual MailKit.Net.Proxy.IProxyClient Session() =>
            throw new OrvaneInvalidOperationException("A proxy of no kind cannot carry a session");

        protected NetworkCredential Credentials() =>
            string.IsNullOrEmpty(Username) ? null : new NetworkCredential(Username, Password ?? string.Empty);

        protected static void Check(Stream stream, string address, int port)
        {
            if (stream == null)
                throw new OrvaneArgumentNullException("stream");
            if (string.IsNullOrEmpty(address))
                throw new OrvaneArgumentNullException("address");
            if (port < 1 || port > 65535)
                throw new OrvaneArgumentOutOfRangeException("port");
        }

        protected static byte[] Read(Stream stream, int count)
        {
            var buffer = new byte[count];
            int got = 0;
            while (got < count)
            {
                int n = stream.Read(buffer, got, count - got);
                if (n <= 0)
                    throw new OrvaneException("The proxy closed the connection during the handshake");
                got += n;
            }
            return buffer;
        }
    }

    public partial class HttpProxy
    {
        public HttpProxy(string address, int port) : this(address, port, null, null) { }

        public HttpProxy(string address, int port, string username, string password)
            : base(address, port, username, password)
        {
            SupportedAuthenticationMethods =
                HttpAuthenticationMethods.NoAuthentication | HttpAuthenticationMethods.Basic;
        }

        /// <summary>HTTP CONNECT; Basic credentials go along when the proxy has some and may take them.</summary>
        public override void SetUpStream(Stream stream, string address, int port)
        {
            Check(stream, address, port);
            var request = new StringBuilder($"CONNECT {address}:{port} HTTP/1.1\r\nHost: {address}:{port}\r\n");
            bool basic = SupportedAuthenticationMethods.HasFlag(HttpAuthenticationMethods.Basic);
            if (!string.IsNullOrEmpty(Username) && basic)
            {
                string pair = Convert.ToBase64String(Encoding.UTF8.GetBytes($"{Username}:{Password}"));
                request.Append($"Proxy-Authorization: Basic {pair}\r\n");
            }
            else if (!SupportedAuthenticationMethods.HasFlag(HttpAuthenticationMethods.NoAuthentication))
                throw new OrvaneInvalidOperationException("The proxy allows no authentication method it has " +
                    "credentials for");
            request.Append("\r\n");
            byte[] raw = Encoding.ASCII.GetBytes(request.ToString());
            stream.Write(raw, 0, raw.Length);
            stream.Flush();
            string head = ReadHead(stream);
            string status = head.Split("\r\n")[0];
            string[] words = status.Split(' ');
            if (words.Length < 2 || !words[0].StartsWith("HTTP/") || words[1] != "200")
                throw new OrvaneException($"The proxy refused the connection to {address}:{port}: {status}");
        }

        /// <summary>Loopback destinations go direct.</summary>
        public bool IsBypassed(string host)
        {
            if (string.IsNullOrEmpty(host))
                throw new OrvaneArgumentNullException("host");
            string name = Uri.TryCreate(host, UriKind.Absolute, out Uri uri) && !string.IsNullOrEmpty(uri.Host)
                ? uri.Host : host;
            name = name.Trim('[', ']');
            return name.Equals("localhost", StringComparison.OrdinalIgnoreCase) ||
                   IPAddress.TryParse(name, out IPAddress ip) && IPAddress.IsLoopback(ip);
        }

        /// <summary>The proxy's address for a destination, or the destination itself when it goes direct.</summary>
        public string GetProxy(string destination) =>
            IsBypassed(destination) ? destination : $"http://{Address}:{Port}/";

        internal override MailKit.Net.Proxy.IProxyClient Session() =>
            Credentials() is NetworkCredential c ? new MailKit.Net.Proxy.HttpProxyClient(Address, Port, c)
                                                 : new MailKit.Net.Proxy.HttpProxyClient(Address, Port);

        // Read a byte at a time, so that nothing past the head is taken from the stream; the end is looked
        // for in the last four bytes only, so that the head is read in time linear in its length.
        private static string ReadHead(Stream stream)
        {
            var head = new StringBuilder();
            while (head.Length < 4 || head[^4] != '\r' || head[^3] != '\n' || head[^2] != '\r' || head[^1] != '\n')
            {
                if (head.Length > 16384)
                    throw new OrvaneException("The proxy's answer has no end");
                head.Append((char)Read(stream, 1)[0]);
            }
            return head.ToString();
        }
    }

    public partial class SocksProxy
    {
        public SocksProxy(string address, int port) : this(address, port, SocksVersion.SocksV5) { }

        public SocksProxy(string address, int port, SocksVersion version) : base(address, port, null, null)
        {
            Version = version;
            SupportedAuthenticationMethods =
                SocksAuthenticationMethods.NoAuthentication | SocksAuthenticationMethods.PlainText;
        }

        /// <summary>A user id is what SOCKS 4 knows of a user.</summary>
        public SocksProxy(string address, int port, string userId) : this(address, port, SocksVersion.SocksV4)
        {
            Username = userId;
        }

        public SocksProxy(string address, int port, string username, string password)
            : this(address, port, SocksVersion.SocksV5)
        {
            Username = username;
            Password = password;
        }

        public override void SetUpStream(Stream stream, string address, int port)
        {
            Check(stream, address, port);
            if (Version == SocksVersion.SocksV4)
                Socks4(stream, address, port);
            else if (Version == SocksVersion.SocksV5)
                Socks5(stream, address, port);
            else
                throw new OrvaneInvalidOperationException($"There is no SOCKS version {(byte)Version}");
        }

        internal override MailKit.Net.Proxy.IProxyClient Session() => Version == SocksVersion.SocksV4
            ? Credentials() is NetworkCredential c4 ? new MailKit.Net.Proxy.Socks4aClient(Address, Port, c4)
                                                    : new MailKit.Net.Proxy.Socks4aClient(Address, Port)
            : Credentials() is NetworkCredential c5 ? new MailKit.Net.Proxy.Socks5Client(Address, Port, c5)
                                                    : new MailKit.Net.Proxy.Socks5Client(Address, Port);

        // SOCKS 4a: the proxy resolves a name it is given after the user id.
        private void Socks4(Stream stream, string address, int port)
        {
            var request = new MemoryStream();
            request.Write(new byte[] { 4, 1, (byte)(port >> 8), (byte)port });
            bool numeric = IPAddress.TryParse(address, out IPAddress ip) &&
                ip.AddressFamily == AddressFamily.InterNetwork;
            request.Write(numeric ? ip.GetAddressBytes() : new byte[] { 0, 0, 0, 1 });
            request.Write(Encoding.ASCII.GetBytes(Username ?? string.Empty));
            request.WriteByte(0);
            if (!numeric)
            {
                request.Write(Encoding.ASCII.GetBytes(address));
                request.WriteByte(0);
            }
            stream.Write(request.ToArray());
            stream.Flush();
            byte[] reply = Read(stream, 8);
            if (reply[1] != 0x5A)
                throw new OrvaneException($"The SOCKS 4 proxy refused the connection to {address}:{port} " +
                    $"(code {reply[1]})");
        }

        private void Socks5(Stream stream, string address, int port)
        {
            bool plain = SupportedAuthenticationMethods.HasFlag(SocksAuthenticationMethods.PlainText) &&
                !string.IsNullOrEmpty(Username);
            bool none = SupportedAuthenticationMethods.HasFlag(SocksAuthenticationMethods.NoAuthentication);
            var methods = new MemoryStream();
            if (none)
                methods.WriteByte(0);
            if (plain)
                methods.WriteByte(2);
            if (methods.Length == 0)
                throw new OrvaneInvalidOperationException("The proxy allows no authentication method it has " +
                    "credentials for");
            stream.Write(new byte[] { 5, (byte)methods.Length });
            stream.Write(methods.ToArray());
            stream.Flush();
            byte[] chosen = Read(stream, 2);
            if (chosen[1] == 2 && plain)
            {
                byte[] user = Encoding.UTF8.GetBytes(Username),
                    password = Encoding.UTF8.GetBytes(Password ?? string.Empty);
                if (user.Length > 255 || password.Length > 255)
                    throw new OrvaneArgumentException("A SOCKS 5 user name or password has at most 255 bytes");
                var login = new MemoryStream();
                login.WriteByte(1);
                login.WriteByte((byte)user.Length);
                login.Write(user);
                login.WriteByte((byte)password.Length);
                login.Write(password);
                stream.Write(login.ToArray());
                stream.Flush();
                if (Read(stream, 2)[1] != 0)
                    throw new OrvaneException("The SOCKS 5 proxy refused the credentials");
            }
            else if (chosen[1] != 0 || !none)
                throw new OrvaneException($"The SOCKS 5 proxy accepts no offered authentication method " +
                    $"(code {chosen[1]})");
            var request = new MemoryStream();
            request.Write(new byte[] { 5, 1, 0 });
            if (IPAddress.TryParse(address, out IPAddress ip))
            {
                request.WriteByte(ip.AddressFamily == AddressFamily.InterNetworkV6 ? (byte)4 : (byte)1);
                request.Write(ip.GetAddressBytes());
            }
            else
            {
                byte[] name = Encoding.ASCII.GetBytes(address);
                request.WriteByte(3);
                request.WriteByte((byte)name.Length);
                request.Write(name);
            }
            request.Write(new byte[] { (byte)(port >> 8), (byte)port });
            stream.Write(request.ToArray());
            stream.Flush();
            byte[] head = Read(stream, 4);
            if (head[1] != 0)
                throw new OrvaneException($"The SOCKS 5 proxy refused the connection to {address}:{port} " +
                    $"(code {head[1]})");
            int rest = head[3] == 1 ? 4 : head[3] == 4 ? 16 : Read(stream, 1)[0];
            Read(stream, rest + 2);
        }
    }
}
