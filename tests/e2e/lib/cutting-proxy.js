// A loopback TCP relay in front of the listen port that can cut the event streams passing
// through it, both sides at once, the way a network change or a proxy's idle timeout does.
import net from 'node:net';

export async function startCuttingProxy(targetPort) {
  const eventStreams = new Set();
  const all = new Set();

  const server = net.createServer((client) => {
    const upstream = net.connect({ host: '127.0.0.1', port: targetPort });
    const pair = { client, upstream };
    all.add(pair);
    const drop = () => {
      client.destroy();
      upstream.destroy();
      all.delete(pair);
      eventStreams.delete(pair);
    };
    client.once('data', (first) => {
      if (first.toString('latin1').startsWith('GET /events')) eventStreams.add(pair);
    });
    client.pipe(upstream);
    upstream.pipe(client);
    client.on('error', drop);
    upstream.on('error', drop);
    client.on('close', drop);
    upstream.on('close', drop);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));

  return {
    base: `http://127.0.0.1:${server.address().port}`,
    // How many event streams it cut.
    cutEventStreams() {
      const cut = [...eventStreams];
      for (const { client, upstream } of cut) {
        client.resetAndDestroy();
        upstream.resetAndDestroy();
      }
      return cut.length;
    },
    eventStreamCount: () => eventStreams.size,
    close() {
      for (const { client, upstream } of all) {
        client.destroy();
        upstream.destroy();
      }
      return new Promise((resolve) => server.close(resolve));
    },
  };
}
