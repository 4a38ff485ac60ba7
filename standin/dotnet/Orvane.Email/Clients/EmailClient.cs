using System;
using System.Collections.Generic;
using System.Threading;

namespace Orvane.Email.Clients
{
    /// <summary>The settings every client shares. Connections are handles of the client's one session:
    /// the protocol clients keep a single session, so a connection names it rather than opening another.</summary>
    public partial class EmailClient
    {
        private static int _lastConnectionId;
        private readonly List<Connection> _connections = new List<Connection>();
        private string[] _capabilities = Array.Empty<string>();

        public PipeliningStatus UsePipelining { get; set; } = new PipeliningStatus(PipeliningMode.Auto);

        public IConnection CurrentConnection { get; private set; }

        // What every protocol client's constructors set: a port of 0 is the protocol's own, the
        // implicit-TLS one where the security options ask for it.
        protected void Configure(string host, int port, string username, string password, SecurityOptions security,
                                 int plainPort, int implicitPort)
        {
            Host = host;
            Username = username;
            Password = password;
            SecurityOptions = security;
            DefaultPort = security == SecurityOptions.SslImplicit ? implicitPort : plainPort;
            Port = port > 0 ? port : DefaultPort;
            Timeout = 100000;
        }

        /// <summary>Broken when the client's last session ended by a failure or the client is disposed;
        /// open while its session works, and before one is needed.</summary>
        public ConnectionState ConnectionState => SessionBroken ? ConnectionState.Broken : ConnectionState.Open;

        /// <summary>Whether a protocol client's session broke or the client was disposed.</summary>
        internal virtual bool SessionBroken => false;

        public IConnection CreateConnection() => CreateConnection(false);

        public IConnection CreateConnection(bool createAsDefaultConnection)
        {
            var connection = new Connection(Interlocked.Increment(ref _lastConnectionId));
            lock (_connections)
            {
                _connections.RemoveAll(c => c.IsDisposed);
                if (UseMultiConnection == MultiConnectionMode.Disable && _connections.Count > 0)
                {
                    // One connection at a time: a new default replaces the old one.
                    if (!createAsDefaultConnection)
                        throw new OrvaneInvalidOperationException("Multiple connections are disabled for this client");
                    foreach (Connection c in _connections)
                        c.Dispose();
                    _connections.Clear();
                }
                _connections.Add(connection);
            }
            if (createAsDefaultConnection || CurrentConnection == null || CurrentConnection.IsDisposed)
                CurrentConnection = connection;
            return connection;
        }

        /// <summary>The capabilities the server announced in the last session; none before one.</summary>
        public string[] GetCapabilities() => (string[])_capabilities.Clone();

        /// <summary>Called by a protocol client once its session is open.</summary>
        internal void Opened(IEnumerable<string> capabilities, bool pipelining)
        {
            _capabilities = new List<string>(capabilities).ToArray();
            UsePipelining?.ServerAnswered(pipelining);
        }

        /// <summary>Called by a protocol client when it is disposed: its connections end with it.</summary>
        internal void Closed()
        {
            lock (_connections)
            {
                foreach (Connection c in _connections)
                    c.Dispose();
                _connections.Clear();
            }
            CurrentConnection = null;
        }

        private sealed class Connection : IConnection, IDisposable
        {
            internal Connection(int id) { ConnectionId = id; }
            public int ConnectionId { get; }
            public bool IsDisposed { get; private set; }
            public void Dispose() => IsDisposed = true;
        }
    }

    /// <summary>The client's pipelining wish and what the server said; seen as its mode or as whether
    /// pipelining is on through its conversions.</summary>
    public partial class PipeliningStatus
    {
        internal PipeliningStatus(PipeliningMode mode) { ClientMode = mode; }

        public bool SupportedByServer { get; private set; }

        public bool PipeliningEnabled =>
            ClientMode == PipeliningMode.Enabled || ClientMode == PipeliningMode.Auto && SupportedByServer;

        internal void ServerAnswered(bool supported) => SupportedByServer = supported;

        public static explicit operator PipeliningMode(PipeliningStatus status) => status.ClientMode;
        public static explicit operator bool(PipeliningStatus status) => status.PipeliningEnabled;
    }
}
