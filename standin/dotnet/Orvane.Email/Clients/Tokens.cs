using System;
using System.Security.Cryptography;
using System.Text;

namespace Orvane.Email.Clients
{
    public partial class OAuthNetworkCredential
    {
        internal string UserName { get; }

        public OAuthNetworkCredential(string accessToken) { AccessToken = accessToken; }
        public OAuthNetworkCredential(ITokenProvider tokenProvider) { TokenProvider = tokenProvider; }

        public OAuthNetworkCredential(IAsyncTokenProvider tokenProvider, string username)
        {
            AsyncTokenProvider = tokenProvider;
            UserName = username;
        }

        public OAuthNetworkCredential(string userName, string accessToken)
        {
            UserName = userName;
            AccessToken = accessToken;
        }

        public OAuthNetworkCredential(string userName, ITokenProvider tokenProvider)
        {
            UserName = userName;
            TokenProvider = tokenProvider;
        }
    }

    public partial class OAuthToken
    {
        public OAuthToken(string token) : this(token, TokenType.AccessToken, DateTime.MaxValue) { }
        public OAuthToken(string token, DateTime expirationDate)
            : this(token, TokenType.AccessToken, expirationDate) { }

        public OAuthToken(string token, TokenType tokenType, DateTime expirationDate)
        {
            Token = token;
            TokenType = tokenType;
            ExpirationDate = expirationDate;
        }

        public bool Expired => DateTime.UtcNow >= ExpirationDate.ToUniversalTime();

        // A token is a secret: it never shows in a text of the object.
        public override string ToString() => $"{TokenType} token, expires {ExpirationDate:u}";
    }

    /// <summary>A refresh-token provider. There is no network here: the access token is issued from the
    /// provider's own settings (a digest of them and of the issue number, so that no secret shows in it)
    /// and kept until it expires or a new one is asked for.</summary>
    public partial class TokenProvider
    {
        private static readonly TimeSpan Lifetime = TimeSpan.FromHours(1);
        private OAuthToken _token;
        private int _issued;

        private TokenProvider(string requestUrl, string clientId, string clientSecret, string refreshToken)
        {
            RequestUrl = requestUrl;
            ClientId = clientId;
            ClientSecret = clientSecret;
            RefreshToken = refreshToken;
        }

        public static TokenProvider GetInstance(string requestUrl, string clientId, string clientSecret,
            string refreshToken)
        {
            if (string.IsNullOrEmpty(requestUrl))
                throw new OrvaneArgumentNullException("requestUrl");
            return new TokenProvider(requestUrl, clientId, clientSecret, refreshToken);
        }

        public OAuthToken GetAccessToken() => GetAccessToken(false);

        public OAuthToken GetAccessToken(bool ignoreExistingToken)
        {
            if (!ignoreExistingToken && _token != null && !_token.Expired)
                return _token;
            if (string.IsNullOrEmpty(RefreshToken))
                throw new OrvaneInvalidOperationException("The refresh token is not set");
            _issued++;
            string settings = string.Join("\n", RequestUrl, ClientId, ClientSecret, RefreshToken, Login, Password,
                                          UseBasicAuthorization ? "basic" : "body", _issued.ToString());
            string token = Convert.ToHexString(SHA256.HashData(Encoding.UTF8.GetBytes(settings))).ToLowerInvariant();
            _token = new OAuthToken(token, TokenType.AccessToken, DateTime.UtcNow + Lifetime);
            return _token;
        }

        public static partial class Google
        {
            public static TokenProvider GetInstance(string clientId, string clientSecret, string refreshToken) =>
                TokenProvider.GetInstance("https://oauth2.googleapis.com/token", clientId, clientSecret, refreshToken);
        }

        public static partial class Outlook
        {
            public static TokenProvider GetInstance(string clientId, string clientSecret, string refreshToken) =>
                TokenProvider.GetInstance("https://login.microsoftonline.com/common/oauth2/v2.0/token", clientId,
                                          clientSecret, refreshToken);
        }
    }
}
