/* The login dialog the session's authentication handler shows. */
#ifndef SHELL_LOGIN_H
#define SHELL_LOGIN_H

// Answers the server's request to log in (asking for user and password); 0, or 1 to refuse.
int GTK_proxy_clnt_authhandler(unsigned long methods);

#endif
