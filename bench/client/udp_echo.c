/* The anchor of the probe round trip: the least a program can do to answer a packet. It takes
 * each datagram on one port and sends 353 bytes back to its sender's address at another port,
 * as the client answers a check probe.
 *   udp_echo LISTEN_PORT ANSWER_PORT */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    int in = socket(AF_INET, SOCK_DGRAM, 0);
    int out = socket(AF_INET, SOCK_DGRAM, 0);
    struct sockaddr_in addr;
    memset(&addr, 0, sizeof addr);
    addr.sin_family = AF_INET;
    addr.sin_port = htons((unsigned short)atoi(argv[1]));
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    if (bind(in, (struct sockaddr*)&addr, sizeof addr) != 0) return 1;
    unsigned short answerPort = htons((unsigned short)atoi(argv[2]));
    unsigned char packet[1297], answer[353];
    memset(answer, 0, sizeof answer);
    answer[352] = 9;
    for (;;) {
        struct sockaddr_in from;
        socklen_t size = sizeof from;
        if (recvfrom(in, packet, sizeof packet, 0, (struct sockaddr*)&from, &size) < 0) continue;
        from.sin_port = answerPort;
        sendto(out, answer, sizeof answer, 0, (struct sockaddr*)&from, sizeof from);
    }
}
