/* The least a responder can do on a serial server's port: connect, agree what the serial
 * server protocol needs (RFC 2217: WILL COM-PORT-OPTION, BINARY both ways, the line set once
 * as the simulator sets it), then answer ACK at each CR. The simulator's network line is
 * measured against it, through the same server and with the same peer.
 *
 * usage: netresponder rfc2217|socket HOST PORT */
#include <errno.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

enum { IAC = 255, DONT = 254, DO = 253, WONT = 252, WILL = 251, SB = 250, SE = 240 };
enum { BINARY = 0, SGA = 3, COM_PORT = 44 };

/* What goes out after one read: negotiation answers and ACKs, sent in one piece. */
static unsigned char out[8192];
static size_t outSize;

static void put(unsigned char byte)
{
    if (outSize < sizeof out)
        out[outSize++] = byte;
}

/* A data byte: IAC is doubled on the Telnet line. */
static void putData(unsigned char byte, int telnet)
{
    if (telnet && byte == IAC)
        put(IAC);
    put(byte);
}

static int flush(int fd)
{
    size_t done = 0;
    while (done < outSize) {
        const ssize_t n = send(fd, out + done, outSize - done, MSG_NOSIGNAL);
        if (n > 0)
            done += (size_t)n;
        else if (n < 0 && errno != EINTR)
            return 0;
    }
    outSize = 0;
    return 1;
}

/* One value set through the serial server option; the server's answer is read and ignored. */
static void comPort(unsigned char command, const unsigned char* value, size_t size)
{
    put(IAC);
    put(SB);
    put(COM_PORT);
    put(command);
    for (size_t i = 0; i < size; ++i)
        putData(value[i], 1);
    put(IAC);
    put(SE);
}

/* The line as the simulator sets it: 9600 8N1, XON/XOFF, both directions purged. */
static void sendSettings(void)
{
    const unsigned char baud[] = {0, 0, 0x25, 0x80};
    const unsigned char dataSize = 8, parity = 1, stopSize = 1, xonXoff = 2, purgeBoth = 3;
    comPort(1, baud, sizeof baud);
    comPort(2, &dataSize, 1);
    comPort(3, &parity, 1);
    comPort(4, &stopSize, 1);
    comPort(5, &xonXoff, 1);
    comPort(12, &purgeBoth, 1);
}

/* Which options are on, ours and the server's: an option already in the state asked for is
 * not answered, so the two sides never answer each other forever. */
static unsigned char us[256], him[256];
static int settingsSent;

static int wanted(unsigned char option, int ourSide)
{
    return option == BINARY || option == SGA || (ourSide && option == COM_PORT);
}

static void negotiate(unsigned char verb, unsigned char option)
{
    const int ourSide = verb == DO || verb == DONT;
    const int on = verb == DO || verb == WILL;
    unsigned char* state = ourSide ? &us[option] : &him[option];
    if (on && wanted(option, ourSide)) {
        if (!*state) {
            *state = 1;
            put(IAC);
            put(ourSide ? WILL : DO);
            put(option);
        }
        if (ourSide && option == COM_PORT && !settingsSent) {
            settingsSent = 1;
            sendSettings();
        }
    } else if (on || *state) {
        *state = 0;
        put(IAC);
        put(ourSide ? WONT : DONT);
        put(option);
    }
}

static int connectTo(const char* host, const char* port)
{
    struct addrinfo hints, *found = NULL;
    memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    if (getaddrinfo(host, port, &hints, &found) != 0)
        return -1;
    /* The server may still be starting. */
    for (int attempt = 0; attempt < 200; ++attempt) {
        const int fd = socket(found->ai_family, found->ai_socktype, 0);
        if (fd >= 0 && connect(fd, found->ai_addr, found->ai_addrlen) == 0) {
            /* As the simulator's line: single-byte answers go out at once. */
            const int on = 1;
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            freeaddrinfo(found);
            return fd;
        }
        if (fd >= 0)
            close(fd);
        const struct timespec wait = {0, 50 * 1000 * 1000};
        nanosleep(&wait, NULL);
    }
    freeaddrinfo(found);
    return -1;
}

int main(int argc, char* argv[])
{
    if (argc != 4 || (strcmp(argv[1], "rfc2217") != 0 && strcmp(argv[1], "socket") != 0)) {
        fprintf(stderr, "usage: %s rfc2217|socket HOST PORT\n", argv[0]);
        return 2;
    }
    const int telnet = strcmp(argv[1], "rfc2217") == 0;
    const int fd = connectTo(argv[2], argv[3]);
    if (fd < 0) {
        fprintf(stderr, "%s: cannot connect to %s:%s\n", argv[0], argv[2], argv[3]);
        return 1;
    }
    if (telnet) {
        us[COM_PORT] = us[BINARY] = him[BINARY] = 1;
        const unsigned char start[] = {IAC, WILL, COM_PORT, IAC, DO, BINARY, IAC, WILL, BINARY};
        memcpy(out, start, sizeof start);
        outSize = sizeof start;
        if (!flush(fd))
            return 1;
    }

    enum { Data, Iac, Verb, Sub, SubIac } input = Data;
    unsigned char verb = 0;
    /* As large as the simulator's read. */
    unsigned char buf[4096];
    for (;;) {
        struct pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, -1) < 0) {
            if (errno == EINTR)
                continue;
            return 1;
        }
        const ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return 0;
        for (ssize_t i = 0; i < n; ++i) {
            const unsigned char byte = buf[i];
            if (!telnet) {
                if (byte == '\r')
                    put(0x06);
                continue;
            }
            switch (input) {
            case Data:
                if (byte == IAC)
                    input = Iac;
                else if (byte == '\r')
                    putData(0x06, 1);
                break;
            case Iac:
                if (byte >= WILL && byte <= DONT) {
                    verb = byte;
                    input = Verb;
                } else {
                    /* A doubled IAC is a data byte, not a CR; other commands carry nothing. */
                    input = byte == SB ? Sub : Data;
                }
                break;
            case Verb:
                negotiate(verb, byte);
                input = Data;
                break;
            case Sub:
                if (byte == IAC)
                    input = SubIac;
                break;
            case SubIac:
                input = byte == SE ? Data : Sub;
                break;
            }
        }
        if (outSize && !flush(fd))
            return 1;
    }
}
