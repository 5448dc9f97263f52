/* The least a responder can do: wait for bytes on the port, answer ACK at each CR. The
 * simulator is measured against it, on the same kind of line and with the same peer. */
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <termios.h>
#include <unistd.h>

static int writeAck(int fd)
{
    const char ack = 0x06;
    for (;;) {
        if (write(fd, &ack, 1) == 1)
            return 1;
        if (errno != EAGAIN && errno != EINTR)
            return 0;
        struct pollfd p = {fd, POLLOUT, 0};
        poll(&p, 1, 1000);
    }
}

int main(int argc, char* argv[])
{
    if (argc != 2) {
        fprintf(stderr, "usage: %s DEVICE\n", argv[0]);
        return 2;
    }
    const int fd = open(argv[1], O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        perror(argv[1]);
        return 1;
    }
    /* The line exactly as the simulator leaves it: raw 8N1, XON/XOFF both ways. */
    struct termios tio;
    tcgetattr(fd, &tio);
    cfmakeraw(&tio);
    tio.c_cflag |= CLOCAL | CREAD;
    tio.c_iflag |= IXON | IXOFF | IXANY | IGNPAR;
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    cfsetspeed(&tio, B9600);
    tcsetattr(fd, TCSANOW, &tio);

    /* As large as the simulator's input queue. */
    char buf[4096];
    for (;;) {
        struct pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, -1) < 0) {
            if (errno == EINTR)
                continue;
            return 1;
        }
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        /* A raw tty reads 0 both when idle and when hung up; only the hang-up ends us. */
        if (n < 0 || (n == 0 && (p.revents & POLLHUP)))
            return 0;
        for (ssize_t i = 0; i < n; ++i) {
            if (buf[i] == '\r' && !writeAck(fd))
                return 1;
        }
    }
}
