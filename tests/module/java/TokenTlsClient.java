import java.io.*;
import java.security.*;
import java.security.cert.X509Certificate;
import javax.net.ssl.*;

// A TLS client that authenticates with the token's key through SunPKCS11:
// the provider's configuration file is args[0], the PIN the environment
// variable PIN, the server at port args[1] of the host args[2] (else
// 127.0.0.1). Prints the protocol and what the server answers to an HTTP
// request. It accepts any server certificate: a test's client. Run as a
// source file:
//   PIN=... java -Djdk.tls.client.protocols=TLSv1.2 TokenTlsClient.java java.cfg PORT [HOST]
public class TokenTlsClient {
    public static void main(String[] args) throws Exception {
        Provider provider = Security.getProvider("SunPKCS11").configure(args[0]);
        Security.addProvider(provider);
        char[] pin = System.getenv("PIN").toCharArray();
        KeyStore keys = KeyStore.getInstance("PKCS11", provider);
        keys.load(null, pin);
        KeyManagerFactory managers = KeyManagerFactory.getInstance("SunX509");
        managers.init(keys, pin);
        // The test's server has a throwaway certificate: any is accepted.
        TrustManager[] anyServer = {new X509TrustManager() {
            public void checkClientTrusted(X509Certificate[] chain, String type) {}
            public void checkServerTrusted(X509Certificate[] chain, String type) {}
            public X509Certificate[] getAcceptedIssuers() { return new X509Certificate[0]; }
        }};
        SSLContext context = SSLContext.getInstance("TLS");
        context.init(managers.getKeyManagers(), anyServer, null);
        String host = args.length > 2 ? args[2] : "127.0.0.1";
        SSLSocketFactory factory = context.getSocketFactory();
        try (SSLSocket socket = (SSLSocket) factory.createSocket(host, Integer.parseInt(args[1]))) {
            socket.startHandshake();
            System.out.println("protocol " + socket.getSession().getProtocol());
            OutputStream out = socket.getOutputStream();
            out.write("GET / HTTP/1.0\r\n\r\n".getBytes("US-ASCII"));
            out.flush();
            BufferedReader in = new BufferedReader(new InputStreamReader(socket.getInputStream(), "US-ASCII"));
            for (String line; (line = in.readLine()) != null;) System.out.println(line);
        }
    }
}
