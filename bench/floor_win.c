/* ferrin_floor.exe: the least a Win32 program can do to behave as ferrin does on the wire,
 * to show what the platform itself costs (bench/winebench.sh runs it under Wine beside
 * ferrin.exe). COM1 and COM2 at 9600 8N1 with XON/XOFF both ways, an ACK for every CR, and a
 * one-second countdown timer per port that every receive event starts afresh, polling with
 * "S" on COM1 when it runs out; COM2 pauses 200 ms after each of its ACKs. No window, no
 * log, plain C and the Win32 API.
 *
 * usage: ferrin_floor threads|waited|overlapped [gathered] [PORT1 PORT2]
 *   threads:    a thread per port in blocking reads and writes; the ticks run on the main
 *               thread, which waits for both ports' timers.
 *   waited:     the same threads, their calls overlapped and each waited for at once, as
 *               ferrin.exe's receiving thread reads: what overlapped calls cost by
 *               themselves.
 *   overlapped: one thread; every read, write and timer is waited for in one
 *               WaitForMultipleObjects.
 *   gathered:   the ACKs one read calls for go out in one write (COM1; COM2 writes each
 *               alone either way, its pause follows every ACK).
 */
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

enum { PORTS = 2, CHUNK = 4096, INPUT_QUEUE = 4096, OUTPUT_QUEUE = 2048 };
enum { ACK = 0x06, CR = 0x0d, POLL = 0x53 };
/* The countdown starts from 60 and shows 59 after an acknowledged message. */
enum { COUNT_START = 60, COUNT_AFTER = 59 };
enum { PAUSE_MS = 200 };

typedef enum { KIND_THREADS, KIND_WAITED, KIND_OVERLAPPED } Kind;

typedef struct Port
{
    int number; /* 1 or 2 */
    HANDLE handle;
    HANDLE timer;
    int count;
    BOOL acknowledged;
    char chunk[CHUNK];
    /* waited: the event its thread's writes end with. overlapped: that and the read (or the
     * wait for a character) waited for, and the write in flight with what waits behind it */
    HANDLE writeDone;
    HANDLE readDone;
    OVERLAPPED readOv;
    BOOL waitingChar;
    DWORD seen;
    OVERLAPPED writeOv;
    char* inFlight;
    DWORD inFlightSize;
    char* queued;
    DWORD queuedSize;
    DWORD queuedCapacity;
} Port;

static Port s_ports[PORTS];
static Kind s_kind;
static BOOL s_gathered;
static DWORD s_ticksThread;
static HANDLE s_ticksWriteDone;

static void fail(const Port* port, const char* what)
{
    fprintf(stderr, "ferrin_floor: COM port %d: %s failed (%lu)\n", port ? port->number : 0, what,
            (unsigned long)GetLastError());
    exit(1);
}

/* An event whose low bit is set keeps a finished call from being queued to a completion
 * port, as ferrin.exe does: under Wine that saves a server round trip per call. */
static HANDLE withoutCompletionPort(HANDLE event)
{
    return (HANDLE)((ULONG_PTR)event | 1);
}

static HANDLE newEvent(void)
{
    const HANDLE event = CreateEventW(NULL, TRUE, FALSE, NULL);
    if (!event)
        fail(NULL, "CreateEvent");
    return event;
}

static void restartTimer(Port* port)
{
    LARGE_INTEGER due;
    due.QuadPart = -10000000LL; /* one second from now, in 100 ns, relative */
    if (!SetWaitableTimer(port->timer, &due, 1000, NULL, NULL, FALSE))
        fail(port, "SetWaitableTimer");
}

/* An overlapped call, waited for at once; false when it failed. */
static BOOL waited(BOOL started, Port* port, OVERLAPPED* ov, DWORD* moved)
{
    if (started)
        return TRUE;
    if (GetLastError() != ERROR_IO_PENDING)
        return FALSE;
    return GetOverlappedResult(port->handle, ov, moved, TRUE);
}

/* overlapped: bytes go out in order, never waiting; what a write in flight holds up waits
 * in the port's queue. */
static void startQueued(Port* port)
{
    if (port->inFlight || port->queuedSize == 0)
        return;
    port->inFlight = port->queued;
    port->inFlightSize = port->queuedSize;
    port->queued = NULL;
    port->queuedSize = port->queuedCapacity = 0;
    memset(&port->writeOv, 0, sizeof port->writeOv);
    port->writeOv.hEvent = withoutCompletionPort(port->writeDone);
    DWORD moved = 0;
    if (WriteFile(port->handle, port->inFlight, port->inFlightSize, &moved, &port->writeOv)) {
        free(port->inFlight);
        port->inFlight = NULL;
    } else if (GetLastError() != ERROR_IO_PENDING) {
        fail(port, "WriteFile");
    }
}

static void written(Port* port)
{
    DWORD moved = 0;
    if (!GetOverlappedResult(port->handle, &port->writeOv, &moved, FALSE))
        fail(port, "WriteFile");
    free(port->inFlight);
    port->inFlight = NULL;
    startQueued(port);
}

static void sendBytes(Port* port, const char* bytes, DWORD size)
{
    DWORD moved = 0;
    switch (s_kind) {
    case KIND_THREADS:
        /* Under XOFF this waits, and only the writing thread with it. */
        if (!WriteFile(port->handle, bytes, size, &moved, NULL))
            fail(port, "WriteFile");
        return;
    case KIND_WAITED: {
        /* The port's thread and the ticks' thread may both write, each with its event. */
        OVERLAPPED ov;
        memset(&ov, 0, sizeof ov);
        ov.hEvent = withoutCompletionPort(GetCurrentThreadId() == s_ticksThread ? s_ticksWriteDone
                                                                                : port->writeDone);
        if (!waited(WriteFile(port->handle, bytes, size, &moved, &ov), port, &ov, &moved))
            fail(port, "WriteFile");
        return;
    }
    case KIND_OVERLAPPED:
        if (port->queuedSize + size > port->queuedCapacity) {
            port->queuedCapacity = 2 * (port->queuedSize + size);
            port->queued = realloc(port->queued, port->queuedCapacity);
            if (!port->queued)
                fail(port, "realloc");
        }
        memcpy(port->queued + port->queuedSize, bytes, size);
        port->queuedSize += size;
        startQueued(port);
        return;
    }
}

/* One receive event: an ACK per CR, in one write when gathered; then the port's second
 * starts afresh. */
static void received(Port* port, const char* bytes, DWORD size)
{
    static const char ack = ACK;
    char acks[CHUNK];
    DWORD pending = 0;
    for (DWORD i = 0; i < size; ++i) {
        if (bytes[i] != CR)
            continue;
        port->acknowledged = TRUE;
        if (port->number == 2) {
            sendBytes(port, &ack, 1);
            Sleep(PAUSE_MS);
        } else if (s_gathered) {
            acks[pending++] = ACK;
        } else {
            sendBytes(port, &ack, 1);
        }
    }
    if (pending)
        sendBytes(port, acks, pending);
    restartTimer(port);
}

static void tick(Port* port)
{
    if (port->count == 0) {
        if (port->number == 1) {
            static const char poll = POLL;
            sendBytes(port, &poll, 1);
        }
        port->count = COUNT_AFTER;
    } else if (port->acknowledged) {
        port->acknowledged = FALSE;
        port->count = COUNT_AFTER;
    } else {
        --port->count;
    }
}

static void openPort(Port* port, int number, const char* path)
{
    port->number = number;
    port->count = COUNT_START;
    port->handle = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, NULL, OPEN_EXISTING,
                               s_kind == KIND_THREADS ? 0 : FILE_FLAG_OVERLAPPED, NULL);
    if (port->handle == INVALID_HANDLE_VALUE)
        fail(port, "CreateFile");
    DCB dcb;
    memset(&dcb, 0, sizeof dcb);
    dcb.DCBlength = sizeof dcb;
    if (!GetCommState(port->handle, &dcb))
        fail(port, "GetCommState");
    dcb.BaudRate = CBR_9600;
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    dcb.fBinary = TRUE;
    dcb.fParity = FALSE;
    dcb.fNull = FALSE;
    dcb.fAbortOnError = FALSE;
    dcb.fErrorChar = FALSE;
    dcb.fDtrControl = DTR_CONTROL_ENABLE;
    dcb.fRtsControl = RTS_CONTROL_ENABLE;
    dcb.fOutxCtsFlow = FALSE;
    dcb.fOutxDsrFlow = FALSE;
    dcb.fDsrSensitivity = FALSE;
    dcb.fOutX = TRUE;
    dcb.fInX = TRUE;
    dcb.fTXContinueOnXoff = TRUE;
    dcb.XonChar = 0x11;
    dcb.XoffChar = 0x13;
    dcb.XonLim = INPUT_QUEUE / 4;
    dcb.XoffLim = INPUT_QUEUE / 4;
    if (!SetCommState(port->handle, &dcb))
        fail(port, "SetCommState");
    if (!SetupComm(port->handle, INPUT_QUEUE, OUTPUT_QUEUE))
        fail(port, "SetupComm");
    /* Writes have no time limit. A blocking read has none either: it waits for its one byte,
     * and then takes what else is there (Wine has no blocking read that waits for the
     * first byte and returns with the rest). An overlapped read gets ferrin.exe's: return at
     * once with what is there, which Wine serves by waiting for something and Windows by
     * returning nothing, and then a received character is waited for. */
    COMMTIMEOUTS timeouts;
    memset(&timeouts, 0, sizeof timeouts);
    if (s_kind != KIND_THREADS)
        timeouts.ReadIntervalTimeout = MAXDWORD;
    if (!SetCommTimeouts(port->handle, &timeouts))
        fail(port, "SetCommTimeouts");
    if (s_kind != KIND_THREADS && !SetCommMask(port->handle, EV_RXCHAR))
        fail(port, "SetCommMask");
    PurgeComm(port->handle, PURGE_RXCLEAR | PURGE_TXCLEAR);
    port->timer = CreateWaitableTimerW(NULL, FALSE, NULL);
    if (!port->timer)
        fail(port, "CreateWaitableTimer");
    restartTimer(port);
}

/* threads: one blocking read for the first byte, then one for what else the device holds. */
static DWORD readBlocking(Port* port)
{
    DWORD moved = 0;
    if (!ReadFile(port->handle, port->chunk, 1, &moved, NULL))
        fail(port, "ReadFile");
    DWORD errors = 0;
    COMSTAT status;
    if (moved == 1 && ClearCommError(port->handle, &errors, &status) && status.cbInQue > 0) {
        DWORD more = 0;
        const DWORD want = status.cbInQue < CHUNK - 1 ? status.cbInQue : CHUNK - 1;
        if (!ReadFile(port->handle, port->chunk + 1, want, &more, NULL))
            fail(port, "ReadFile");
        moved += more;
    }
    return moved;
}

/* waited: one overlapped read, waited for; when it finds nothing (Windows), a received
 * character is waited for first. */
static DWORD readWaited(Port* port, OVERLAPPED* ov)
{
    for (;;) {
        DWORD moved = 0;
        if (!waited(ReadFile(port->handle, port->chunk, CHUNK, &moved, ov), port, ov, &moved))
            fail(port, "ReadFile");
        if (moved)
            return moved;
        if (!waited(WaitCommEvent(port->handle, &port->seen, ov), port, ov, &moved))
            fail(port, "WaitCommEvent");
    }
}

static DWORD WINAPI portThread(void* arg)
{
    Port* port = arg;
    OVERLAPPED ov;
    memset(&ov, 0, sizeof ov);
    if (s_kind == KIND_WAITED)
        ov.hEvent = withoutCompletionPort(newEvent());
    for (;;) {
        const DWORD moved = s_kind == KIND_WAITED ? readWaited(port, &ov) : readBlocking(port);
        received(port, port->chunk, moved);
    }
    return 0;
}

static void runThreads(void)
{
    HANDLE timers[PORTS];
    s_ticksThread = GetCurrentThreadId();
    s_ticksWriteDone = newEvent();
    for (int i = 0; i < PORTS; ++i) {
        timers[i] = s_ports[i].timer;
        s_ports[i].writeDone = newEvent();
        if (!CreateThread(NULL, 0, portThread, &s_ports[i], 0, NULL))
            fail(&s_ports[i], "CreateThread");
    }
    /* COM1's poll is written from here, beside its reader: Wine lets it pass. On Windows a
     * blocking handle holds it until the read in progress ends. */
    for (;;) {
        const DWORD woken = WaitForMultipleObjects(PORTS, timers, FALSE, INFINITE);
        if (woken >= WAIT_OBJECT_0 + PORTS)
            fail(NULL, "WaitForMultipleObjects");
        tick(&s_ports[woken - WAIT_OBJECT_0]);
    }
}

/* overlapped: starts the port's next read, or the wait for a character when a read finds
 * nothing; false when it finished at once (its bytes are handled). */
static BOOL startRead(Port* port)
{
    DWORD moved = 0;
    port->waitingChar = FALSE;
    if (ReadFile(port->handle, port->chunk, CHUNK, &moved, &port->readOv)) {
        if (moved) {
            received(port, port->chunk, moved);
            return FALSE;
        }
        port->waitingChar = TRUE;
        if (WaitCommEvent(port->handle, &port->seen, &port->readOv))
            return FALSE;
    }
    if (GetLastError() != ERROR_IO_PENDING)
        fail(port, port->waitingChar ? "WaitCommEvent" : "ReadFile");
    return TRUE;
}

static void runOverlapped(void)
{
    for (int i = 0; i < PORTS; ++i) {
        Port* port = &s_ports[i];
        port->readDone = newEvent();
        port->writeDone = newEvent();
        port->readOv.hEvent = withoutCompletionPort(port->readDone);
        while (!startRead(port)) {
        }
    }
    enum { READ, WRITE, TIMER };
    for (;;) {
        HANDLE waits[3 * PORTS];
        Port* owner[3 * PORTS];
        int what[3 * PORTS];
        DWORD count = 0;
        for (int i = 0; i < PORTS; ++i) {
            Port* port = &s_ports[i];
            waits[count] = port->readDone, owner[count] = port, what[count++] = READ;
            if (port->inFlight)
                waits[count] = port->writeDone, owner[count] = port, what[count++] = WRITE;
            waits[count] = port->timer, owner[count] = port, what[count++] = TIMER;
        }
        const DWORD woken = WaitForMultipleObjects(count, waits, FALSE, INFINITE);
        if (woken >= WAIT_OBJECT_0 + count)
            fail(NULL, "WaitForMultipleObjects");
        const DWORD slot = woken - WAIT_OBJECT_0;
        Port* port = owner[slot];
        if (what[slot] == READ) {
            DWORD moved = 0;
            if (!GetOverlappedResult(port->handle, &port->readOv, &moved, FALSE))
                fail(port, port->waitingChar ? "WaitCommEvent" : "ReadFile");
            if (moved && !port->waitingChar)
                received(port, port->chunk, moved);
            while (!startRead(port)) {
            }
        } else if (what[slot] == WRITE) {
            written(port);
        } else {
            tick(port);
        }
    }
}

int main(int argc, char** argv)
{
    static const char* const kinds[] = {"threads", "waited", "overlapped"};
    const char* paths[PORTS] = {"\\\\.\\COM1", "\\\\.\\COM2"};
    int arg = 1;
    int kind = -1;
    for (int i = 0; arg < argc && i < 3; ++i) {
        if (strcmp(argv[arg], kinds[i]) == 0)
            kind = i;
    }
    ++arg;
    if (arg < argc && strcmp(argv[arg], "gathered") == 0)
        s_gathered = TRUE, ++arg;
    if (argc - arg == PORTS)
        paths[0] = argv[arg], paths[1] = argv[arg + 1];
    else if (arg != argc)
        kind = -1;
    if (kind < 0) {
        fprintf(stderr, "usage: ferrin_floor threads|waited|overlapped [gathered] [PORT1 PORT2]\n");
        return 2;
    }
    s_kind = (Kind)kind;
    for (int i = 0; i < PORTS; ++i)
        openPort(&s_ports[i], i + 1, paths[i]);
    if (s_kind == KIND_OVERLAPPED)
        runOverlapped();
    else
        runThreads();
    return 0;
}
